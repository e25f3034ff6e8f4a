#pragma once

#include "platform/Result.h"
#include "platform/net/CurlEasy.h"
#include "platform/net/HttpMessage.h"
#include "platform/net/HttpStatusLine.h"
#include "platform/net/TransferOptions.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

namespace zubrik {

// One HTTP(S) request over libcurl on a fresh handle, its reply handed to a
// sink as it arrives. A CurlMultiRun drives it; it applies the stall and
// phase rules of its options and checks the status line libcurl read. The
// HTTP status is the sink's to judge. Not movable: libcurl holds its address.
class HttpTransfer {
public:
    using Clock = std::chrono::steady_clock;

    HttpTransfer(const HttpRequest& request, const TransferOptions& options, HttpSink& sink);
    HttpTransfer(const HttpTransfer&) = delete;
    HttpTransfer& operator=(const HttpTransfer&) = delete;

    // Null when the set-up failed; the transfer then ends at once with why.
    CURL* easy() const { return easy_.get(); }
    const Failure* setupFailure() const { return setupFailure_ ? &*setupFailure_ : nullptr; }

    // Called by the driver: the clock starts, and later how long the
    // transfer may go on from `now`, silent or in its current phase (zero
    // or less: it stalled, or the phase ran out).
    void started();
    std::chrono::milliseconds timeLeft(Clock::time_point now) const;

    // The outcome once libcurl ended the transfer with `code`.
    Result<HttpReplyInfo> finish(CURLcode code);

    // The connection the reply came on, once it is in: its local port (which
    // tells connections to one server apart while they are open) and whether
    // this transfer opened it or reused one kept alive.
    struct Connection {
        long localPort = 0;
        bool reused = false;
    };
    Connection connection() const;

private:
    static size_t onHeader(char* data, size_t size, size_t count, void* user);
    static size_t onBody(char* data, size_t size, size_t count, void* user);
    static int onProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow);
    static int onConnected(void* user, char*, char*, int, int);

    Status deliverReply();
    bool finalHead() const;
    void requestIsOut();
    std::optional<QByteArray> refusedHttpRedirect() const;

    TransferOptions options_;
    HttpSink& sink_;
    QByteArray url_;
    QByteArray body_;
    std::int64_t maxBodyBytes_;
    CurlSlistPtr headerList_;
    CurlEasyPtr easy_;
    std::optional<Failure> setupFailure_;
    char errorBuffer_[CURL_ERROR_SIZE] = {};

    HttpStatusLine statusLine_;
    QList<std::pair<QByteArray, QByteArray>> replyHeaders_;
    bool replied_ = false;
    HttpReplyInfo reply_;
    std::optional<Failure> sinkFailure_;
    curl_off_t progressSeen_ = 0;
    bool connected_ = false;
    Clock::time_point lastMove_ = Clock::now();
    // The phase under the phase limit: sending from the connection up,
    // receiving from the request sent. A redirect's request starts anew.
    bool requestSent_ = false;
    Clock::time_point phaseStart_ = Clock::now();
    long requestBytesBefore_ = 0; // libcurl's count of request bytes sent, at the connection
};

} // namespace zubrik
