#include "HttpStream.h"

#include "platform/HttpStatusLine.h"

#include <algorithm>
#include <optional>

namespace zubrik {

namespace {

// libcurl's largest receive buffer: fewer, bigger pieces reach the sink.
constexpr long kReceiveBufferSize = 512 * 1024;
// How often the loop wakes to look at the stall clock even when idle.
constexpr std::chrono::milliseconds kPollSlice{200};

struct Transfer {
    CURL* easy = nullptr;
    const HttpBodySink* sink = nullptr;
    std::optional<HttpReplyInfo> reply; // filled when the first body byte arrives
    std::optional<Failure> sinkFailure;
    std::uint64_t bytesSeen = 0; // headers and body, for the stall clock
    HttpStatusLine statusLine;
};

HttpReplyInfo readReplyInfo(CURL* easy) {
    HttpReplyInfo info;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &info.status);
    char* type = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type != nullptr)
        info.contentType = QByteArray(type);
    curl_off_t length = -1;
    if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK)
        info.contentLength = length;
    return info;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    t->bytesSeen += size * count;
    t->statusLine.feed(QByteArrayView(data, static_cast<qsizetype>(size * count)));
    return size * count;
}

QString unreadableStatus() {
    return QStringLiteral("the reply's status line cannot be read");
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    t->bytesSeen += bytes;
    if (!t->reply) {
        t->reply = readReplyInfo(t->easy);
        if (!t->statusLine.states(t->reply->status)) {
            t->sinkFailure = Failure{unreadableStatus()};
            return 0;
        }
    }
    Status status = (*t->sink)(*t->reply, data, bytes);
    if (!status) {
        t->sinkFailure = Failure{status.reason()};
        return 0; // anything but `bytes` aborts the transfer
    }
    return bytes;
}

// Removes the easy handle from the multi handle before either is freed.
struct Attachment {
    CURLM* multi;
    CURL* easy;
    ~Attachment() { curl_multi_remove_handle(multi, easy); }
};

} // namespace

Result<HttpReplyInfo> streamHttpGet(const QString& url, const HttpStreamOptions& options,
                                    const HttpBodySink& sink) {
    // Declared before the handle that points at them, so they outlive it.
    char errorBuffer[CURL_ERROR_SIZE] = {};
    Transfer transfer;
    CurlSlistPtr headers;
    CurlEasyPtr easy = makeCurlEasy(options.common);
    if (!easy)
        return fail(QStringLiteral("libcurl could not make a handle"));
    CURL* h = easy.get();

    for (const QByteArray& header : options.headers) {
        curl_slist* grown = curl_slist_append(headers.get(), header.constData());
        if (grown == nullptr)
            return fail(QStringLiteral("out of memory"));
        if (!headers)
            headers.reset(grown); // later appends keep the same head
    }

    transfer.easy = h;
    transfer.sink = &sink;
    const QByteArray urlBytes = url.toUtf8();
    const bool set =
        curl_easy_setopt(h, CURLOPT_URL, urlBytes.constData()) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_USERAGENT, options.userAgent.constData()) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kReceiveBufferSize) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &onHeader) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBody) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer) == CURLE_OK;
    if (!set)
        return fail(QStringLiteral("libcurl refused an option"));

    CurlMultiPtr multi(curl_multi_init());
    if (!multi)
        return fail(QStringLiteral("libcurl could not make a handle"));
    if (curl_multi_add_handle(multi.get(), h) != CURLM_OK)
        return fail(QStringLiteral("libcurl could not start the transfer"));
    Attachment attachment{multi.get(), h};
    // A stop request wakes the poll below at once instead of at its next slice.
    std::stop_callback wake(options.cancel, [m = multi.get()] { curl_multi_wakeup(m); });

    using Clock = std::chrono::steady_clock;
    auto lastMove = Clock::now();
    std::uint64_t lastSeen = 0;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK)
            return fail(QStringLiteral("libcurl failed while transferring"));
        if (running == 0)
            break;
        if (options.cancel.stop_requested())
            return fail(QStringLiteral("cancelled"));
        const auto now = Clock::now();
        if (transfer.bytesSeen != lastSeen) {
            lastSeen = transfer.bytesSeen;
            lastMove = now;
        } else if (now - lastMove >= options.stallLimit) {
            return fail(
                QStringLiteral("no data arrived for %1 ms").arg(options.stallLimit.count()));
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(options.stallLimit -
                                                                                (now - lastMove));
        const auto wait = std::clamp(left, std::chrono::milliseconds(1), kPollSlice);
        if (curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr) !=
            CURLM_OK)
            return fail(QStringLiteral("libcurl failed while waiting"));
    }

    CURLcode code = CURLE_OK;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == h)
            code = message->data.result;
    }
    if (transfer.sinkFailure)
        return *transfer.sinkFailure;
    if (options.cancel.stop_requested())
        return fail(QStringLiteral("cancelled"));
    if (code != CURLE_OK)
        return fail(describeCurlError(code, errorBuffer));
    if (transfer.reply)
        return *transfer.reply;
    const HttpReplyInfo reply = readReplyInfo(h); // a reply without a body
    if (!transfer.statusLine.states(reply.status))
        return fail(unreadableStatus());
    return reply;
}

} // namespace zubrik
