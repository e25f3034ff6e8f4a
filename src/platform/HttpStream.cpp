/*
 * Runs one HTTP GET on a libcurl easy handle that runInMulti drives, and hands each body piece to
 * the caller's sink. The header and body callbacks share a Transfer with the loop's wake lambda.
 * Both callbacks add to bytesSeen, and the lambda compares it to spot a stall. onBody reads the
 * reply info once, on the first body piece. A sink failure or an unreadable status line is stored
 * in the Transfer, and the callback returns 0 so libcurl ends the transfer; streamHttpGet then
 * reports a single outcome.
 */
#include "HttpStream.h"

#include "platform/CurlMultiRun.h"
#include "platform/HttpStatusLine.h"

#include <algorithm>
#include <optional>

namespace zubrik {

namespace {

// libcurl's largest receive buffer: fewer, bigger pieces reach the sink.
constexpr long kReceiveBufferSize = 512 * 1024;
// How often the loop wakes to look at the stall clock even when idle.
constexpr std::chrono::milliseconds kPollSlice{200};

// The user data of both callbacks, read by the wake lambda too; declared before the easy handle in
// streamHttpGet, so it outlives every callback.
struct Transfer {
    CURL* easy = nullptr;
    const HttpBodySink* sink = nullptr;
    std::optional<HttpReplyInfo> reply; // filled when the first body byte arrives
    std::optional<Failure> sinkFailure;
    std::uint64_t bytesSeen = 0; // headers and body, for the stall clock
    HttpStatusLine statusLine;
};

// contentLength stays -1 when libcurl cannot report it; contentType stays empty when no type was
// sent.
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

// Header bytes count as movement, so a slow header phase still resets the stall clock; returning
// the full count lets libcurl go on.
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
        // Checked once, against the status line fed from the headers; a mismatch ends the transfer
        // before the sink sees any byte.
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
        // On failure the list built so far stays owned by headers and is freed on return.
        curl_slist* grown = curl_slist_append(headers.get(), header.constData());
        if (grown == nullptr)
            return fail(QStringLiteral("out of memory"));
        if (!headers)
            headers.reset(grown); // later appends keep the same head
    }

    transfer.easy = h;
    transfer.sink = &sink;
    const QByteArray urlBytes = url.toUtf8();
    // The && chain stops at the first option libcurl refuses.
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

    using Clock = std::chrono::steady_clock;
    auto lastMove = Clock::now();
    std::uint64_t lastSeen = 0;
    bool stalled = false;
    // Each wake yields a wait for the next wake, or nullopt to end the run on a stop request or a
    // stall.
    const MultiRunEnd end =
        runInMulti(h, options.cancel, [&]() -> std::optional<std::chrono::milliseconds> {
            if (options.cancel.stop_requested())
                return std::nullopt;
            const auto now = Clock::now();
            // Any byte since the last wake restarts the clock. With a 60000 ms limit and the last
            // move 59900 ms ago, left is 100, so the next wake lands at the limit; 1 s after a
            // move it is min(59000, 200) = 200.
            if (transfer.bytesSeen != lastSeen) {
                lastSeen = transfer.bytesSeen;
                lastMove = now;
            } else if (now - lastMove >= options.stallLimit) {
                stalled = true;
                return std::nullopt;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                options.stallLimit - (now - lastMove));
            return std::min(left, kPollSlice);
        });
    // The order sets which cause is reported when several hold: a sink failure outranks the cancel
    // and the write error its own abort leaves in end.code.
    if (stalled)
        return fail(QStringLiteral("no data arrived for %1 ms").arg(options.stallLimit.count()));
    if (end.how == MultiRunEnd::How::Broken)
        return fail(QStringLiteral("libcurl failed while transferring"));

    if (transfer.sinkFailure)
        return *transfer.sinkFailure;
    if (options.cancel.stop_requested())
        return fail(QStringLiteral("cancelled"));
    if (end.code != CURLE_OK)
        return fail(describeCurlError(end.code, errorBuffer));
    if (transfer.reply)
        return *transfer.reply;
    // A reply with no body never reaches onBody, so its info and status check happen here.
    const HttpReplyInfo reply = readReplyInfo(h); // a reply without a body
    if (!transfer.statusLine.states(reply.status))
        return fail(unreadableStatus());
    return reply;
}

} // namespace zubrik
