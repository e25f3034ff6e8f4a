/*
 * Drives one easy handle to its end inside a multi handle of its own, waiting between steps so the
 * caller's check can stop it. MultiAttachment keeps the handle inside the multi for one scope.
 */
#include "CurlMultiRun.h"

#include "platform/CurlEasy.h"

#include <algorithm>

namespace zubrik {

namespace {

// Keeps the easy handle inside the multi handle for one transfer.
class MultiAttachment {
public:
    MultiAttachment(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {
        attached_ = curl_multi_add_handle(multi_, easy_) == CURLM_OK;
    }
    ~MultiAttachment() {
        if (attached_)
            curl_multi_remove_handle(multi_, easy_);
    }
    MultiAttachment(const MultiAttachment&) = delete;
    MultiAttachment& operator=(const MultiAttachment&) = delete;
    bool ok() const { return attached_; }

private:
    CURLM* multi_;
    CURL* easy_;
    bool attached_ = false;
};

} // namespace

MultiRunEnd runInMulti(CURL* easy, const std::stop_token& cancel, const MultiRunCheck& check) {
    using How = MultiRunEnd::How;
    CurlMultiPtr multi(curl_multi_init());
    if (!multi)
        return {How::Broken};
    // Declared after multi, so it is destroyed first and the easy handle leaves the multi before
    // the multi is cleaned up.
    MultiAttachment attachment(multi.get(), easy);
    if (!attachment.ok())
        return {How::Broken};
    // A stop request wakes the poll below at once, rather than after its slice.
    std::stop_callback wake(cancel, [m = multi.get()] { curl_multi_wakeup(m); });

    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK)
            return {How::Broken};
        if (running == 0)
            break;
        const std::optional<std::chrono::milliseconds> wait = check();
        if (!wait)
            return {How::Stopped};
        // A zero wait becomes 1 ms, so the poll never returns at once.
        const auto slice = std::max(*wait, std::chrono::milliseconds(1));
        if (curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(slice.count()), nullptr) !=
            CURLM_OK)
            return {How::Broken};
    }

    int queued = 0;
    // The done message for this easy handle carries its result; without one, the run counts as
    // Broken.
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
            return {How::Finished, message->data.result};
    }
    return {How::Broken};
}

} // namespace zubrik
