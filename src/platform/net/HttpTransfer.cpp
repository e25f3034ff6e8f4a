#include "HttpTransfer.h"

#include <algorithm>

namespace zubrik {

namespace {

// libcurl's largest receive buffer: fewer, bigger pieces reach the sink.
constexpr long kReceiveBufferSize = 512 * 1024;

QByteArray trimmedValue(QByteArrayView value) {
    return value.trimmed().toByteArray();
}

} // namespace

HttpTransfer::HttpTransfer(const HttpRequest& request, const TransferOptions& options,
                           HttpSink& sink)
    : options_(options), sink_(sink), url_(request.url.toUtf8()), body_(request.body),
      maxBodyBytes_(request.maxBodyBytes) {
    // A NUL would silently cut the address short once it is handed to libcurl.
    if (request.url.contains(QChar(u'\0'))) {
        setupFailure_ = fail(FailureKind::BadAddress);
        return;
    }
    bool hasContentType = false;
    QList<QByteArray> lines = request.headers;
    for (const QByteArray& line : lines)
        hasContentType |= line.trimmed().toLower().startsWith("content-type:");
    // No "Expect: 100-continue" round trip, and a GET names no body type even
    // when it carries a body (libcurl would otherwise add a form type).
    lines.append("Expect:");
    if (request.method == HttpMethod::Get && !hasContentType)
        lines.append("Content-Type:");
    Result<CurlSlistPtr> list = makeHeaderList(lines);
    easy_ = makeCurlEasy(options_, url_);
    if (!list || !easy_) {
        easy_.reset();
        setupFailure_ = fail(FailureKind::Setup);
        return;
    }
    headerList_ = std::move(list).value();

    CurlSetter set(easy_.get());
    set(CURLOPT_PRIVATE, this)(CURLOPT_ERRORBUFFER, errorBuffer_);
    set(CURLOPT_URL, url_.constData())(CURLOPT_HTTPHEADER, headerList_.get());
    set(CURLOPT_BUFFERSIZE, kReceiveBufferSize);
    set(CURLOPT_HEADERFUNCTION, &HttpTransfer::onHeader)(CURLOPT_HEADERDATA, this);
    set(CURLOPT_WRITEFUNCTION, &HttpTransfer::onBody)(CURLOPT_WRITEDATA, this);
    set(CURLOPT_NOPROGRESS, 0L)(CURLOPT_XFERINFOFUNCTION, &HttpTransfer::onProgress);
    set(CURLOPT_XFERINFODATA, this);
    set(CURLOPT_PREREQFUNCTION, &HttpTransfer::onConnected)(CURLOPT_PREREQDATA, this);
    if (maxBodyBytes_ >= 0)
        set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBodyBytes_));
    const bool withBody = request.method == HttpMethod::Post || !body_.isEmpty();
    if (withBody) {
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
        set(CURLOPT_POSTFIELDS, body_.constData());
    }
    if (request.method == HttpMethod::Get) {
        if (withBody)
            set(CURLOPT_CUSTOMREQUEST, "GET");
        else
            set(CURLOPT_HTTPGET, 1L);
    }
    if (!set.ok()) {
        easy_.reset();
        setupFailure_ = fail(FailureKind::Setup);
    }
}

void HttpTransfer::started() {
    lastMove_ = Clock::now();
}

std::chrono::milliseconds HttpTransfer::timeLeft(Clock::time_point now) const {
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    // Until the connection is up, libcurl applies the connect limit.
    if (options_.connectLimit.count() > 0 && !connected_)
        return options_.stallLimit;
    milliseconds left = options_.stallLimit - duration_cast<milliseconds>(now - lastMove_);
    if (options_.phaseLimit.count() > 0 && connected_)
        left = std::min(left, options_.phaseLimit - duration_cast<milliseconds>(now - phaseStart_));
    return left;
}

// The request is out (or the reply began, which makes it as sent as it will
// be): the receiving phase starts, unless it runs already.
void HttpTransfer::requestIsOut() {
    if (connected_ && !requestSent_) {
        requestSent_ = true;
        phaseStart_ = Clock::now();
    }
}

size_t HttpTransfer::onHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<HttpTransfer*>(user);
    const QByteArrayView line(data, static_cast<qsizetype>(size * count));
    t->lastMove_ = Clock::now();
    t->requestIsOut();
    if (t->statusLine_.feed(line))
        t->replyHeaders_.clear(); // a new response: after a redirect or a "100 Continue"
    const qsizetype colon = line.indexOf(':');
    if (colon > 0 && !line.startsWith("HTTP/"))
        t->replyHeaders_.append(
            {line.first(colon).toByteArray().toLower(), trimmedValue(line.sliced(colon + 1))});
    // The head of the final reply is whole: the sink hears of it now, not
    // only with the first body byte, which may be long in coming.
    if (t->statusLine_.headEnded() && !t->replied_ && t->finalHead()) {
        if (Status accepted = t->deliverReply(); !accepted) {
            t->sinkFailure_ = accepted.failure();
            return 0; // anything but the size makes libcurl stop with a write error
        }
    }
    return size * count;
}

// Whether the head just ended is the reply's last: not an interim 1xx, and
// not a redirect libcurl follows.
bool HttpTransfer::finalHead() const {
    long status = 0;
    curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200)
        return false;
    const bool followed =
        status >= 300 && status < 400 &&
        std::any_of(replyHeaders_.begin(), replyHeaders_.end(),
                    [](const auto& header) { return header.first == "location"; });
    return !followed;
}

Status HttpTransfer::deliverReply() {
    replied_ = true;
    HttpReplyInfo& info = reply_;
    curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &info.status);
    // libcurl takes some status lines it cannot read for "200".
    if (!statusLine_.states(info.status))
        return fail(FailureKind::UnreadableReply);
    char* type = nullptr;
    if (curl_easy_getinfo(easy_.get(), CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type != nullptr)
        info.contentType = QByteArray(type);
    curl_off_t length = -1;
    if (curl_easy_getinfo(easy_.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK)
        info.contentLength = length;
    long version = 0;
    if (curl_easy_getinfo(easy_.get(), CURLINFO_HTTP_VERSION, &version) == CURLE_OK) {
        switch (version) {
        case CURL_HTTP_VERSION_1_0:
            info.httpVersion = 10;
            break;
        case CURL_HTTP_VERSION_1_1:
            info.httpVersion = 11;
            break;
        case CURL_HTTP_VERSION_2_0:
            info.httpVersion = 20;
            break;
        case CURL_HTTP_VERSION_3:
            info.httpVersion = 30;
            break;
        default:
            break;
        }
    }
    info.headers = std::move(replyHeaders_);
    return sink_.reply(info);
}

size_t HttpTransfer::onBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<HttpTransfer*>(user);
    const size_t bytes = size * count;
    t->lastMove_ = Clock::now();
    t->requestIsOut();
    if (!t->replied_) {
        if (Status accepted = t->deliverReply(); !accepted) {
            t->sinkFailure_ = accepted.failure();
            return 0; // anything but `bytes` makes libcurl stop with a write error
        }
    }
    if (Status taken = t->sink_.body(data, bytes); !taken) {
        t->sinkFailure_ = taken.failure();
        return 0;
    }
    return bytes;
}

int HttpTransfer::onProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t ultotal,
                             curl_off_t ulnow) {
    auto* t = static_cast<HttpTransfer*>(user);
    if (dlnow + ulnow != t->progressSeen_) {
        t->progressSeen_ = dlnow + ulnow;
        t->lastMove_ = Clock::now();
    }
    // The request is out once libcurl has written its head (it counts those
    // bytes) and every byte of its body (it counts those apart).
    if (t->connected_ && !t->requestSent_ && ulnow >= ultotal) {
        long requestBytes = 0;
        curl_easy_getinfo(t->easy_.get(), CURLINFO_REQUEST_SIZE, &requestBytes);
        if (requestBytes > t->requestBytesBefore_)
            t->requestIsOut();
    }
    return 0;
}

// The connection (TLS included) is up and the request about to go out.
int HttpTransfer::onConnected(void* user, char*, char*, int, int) {
    auto* t = static_cast<HttpTransfer*>(user);
    const auto now = Clock::now();
    if (t->options_.connectLimit.count() > 0 && !t->connected_)
        t->lastMove_ = now; // from here on the stall limit applies
    t->connected_ = true;
    // Each request (a redirect's too) is sent and answered in phases of its own.
    t->requestSent_ = false;
    t->phaseStart_ = now;
    curl_easy_getinfo(t->easy_.get(), CURLINFO_REQUEST_SIZE, &t->requestBytesBefore_);
    return CURL_PREREQFUNC_OK;
}

// The address of a refused redirect from https to http, if that is what
// libcurl refused: with redirects followed it keeps it as the effective one.
std::optional<QByteArray> HttpTransfer::refusedHttpRedirect() const {
    long redirects = 0;
    char* target = nullptr;
    if (!hasScheme(url_, "https") ||
        curl_easy_getinfo(easy_.get(), CURLINFO_REDIRECT_COUNT, &redirects) != CURLE_OK ||
        redirects == 0 ||
        curl_easy_getinfo(easy_.get(), CURLINFO_EFFECTIVE_URL, &target) != CURLE_OK ||
        target == nullptr || !hasScheme(target, "http"))
        return std::nullopt;
    return QByteArray(target);
}

HttpTransfer::Connection HttpTransfer::connection() const {
    Connection connection;
    long opened = 0;
    if (easy_) {
        curl_easy_getinfo(easy_.get(), CURLINFO_LOCAL_PORT, &connection.localPort);
        curl_easy_getinfo(easy_.get(), CURLINFO_NUM_CONNECTS, &opened);
    }
    connection.reused = opened == 0;
    return connection;
}

Result<HttpReplyInfo> HttpTransfer::finish(CURLcode code) {
    if (sinkFailure_)
        return *sinkFailure_;
    if (code == CURLE_FILESIZE_EXCEEDED)
        return fail(FailureKind::TooLarge, {}, static_cast<long>(maxBodyBytes_));
    if (code != CURLE_OK) {
        Failure failure = failureFromCurl(code, errorBuffer_);
        // libcurl gives the code of a refused scheme also for a reply whose
        // head it cannot read; a refused scheme comes before any connection
        // or after a whole redirect head. A refused redirect from https to
        // http is told apart from one to another scheme altogether.
        if (failure.kind == FailureKind::Scheme) {
            if (connected_ && !statusLine_.headEnded())
                failure.kind = FailureKind::UnreadableReply;
            else if (std::optional<QByteArray> target = refusedHttpRedirect())
                failure = fail(FailureKind::InsecureRedirect, QString::fromUtf8(*target),
                               static_cast<long>(code));
        }
        return failure;
    }
    if (!replied_) { // a reply without a body
        if (Status accepted = deliverReply(); !accepted)
            return accepted.failure();
    }
    return reply_;
}

} // namespace zubrik
