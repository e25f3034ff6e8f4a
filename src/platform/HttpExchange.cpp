#include "HttpExchange.h"

#include "platform/CurlEasy.h"
#include "platform/CurlMultiRun.h"
#include "platform/HttpStatusLine.h"

#include <algorithm>
#include <memory>
#include <optional>

namespace zubrik {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long one wait for socket activity may last: bounds how late a stall or
// a cancel is noticed.
constexpr auto kPollInterval = 20ms;

enum class Abort { None, Stalled, TooLarge, Cancelled };

// What the callbacks share with the loop; all of it lives on the worker thread.
struct Transfer {
    QByteArray body;
    qint64 maxBytes = 0;
    bool connected = false; // the request is about to go out on a connection
    Clock::time_point lastMove = Clock::now();
    curl_off_t movedSoFar = 0; // bytes counted by the progress callback
    Abort abort = Abort::None;
    HttpStatusLine statusLine;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    t->lastMove = Clock::now();
    if (t->body.size() + static_cast<qint64>(bytes) > t->maxBytes) {
        t->abort = Abort::TooLarge;
        return 0; // makes libcurl stop with a write error
    }
    t->body.append(data, static_cast<qsizetype>(bytes));
    return bytes;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    t->lastMove = Clock::now();
    const QByteArrayView line(data, static_cast<qsizetype>(size * count));
    t->statusLine.feed(line);
    return size * count;
}

int onProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(user);
    if (dlnow + ulnow != t->movedSoFar) {
        t->movedSoFar = dlnow + ulnow;
        t->lastMove = Clock::now();
    }
    return 0;
}

// Called once the connection (TLS included) is up and the request is about to
// be sent: from here on the stall limit applies instead of the connect limit.
int onConnected(void* user, char*, char*, int, int) {
    auto* t = static_cast<Transfer*>(user);
    t->connected = true;
    t->lastMove = Clock::now();
    return CURL_PREREQFUNC_OK;
}

QString sizeText(qint64 bytes) {
    if (bytes > 0 && bytes % HttpExchangeOptions::kMiB == 0)
        return QStringLiteral("%1 MiB").arg(bytes / HttpExchangeOptions::kMiB);
    return QStringLiteral("%1 字节").arg(bytes);
}

QString tooLargeText(qint64 maxBytes) {
    return QStringLiteral("服务器返回的数据过大（超过 %1）").arg(sizeText(maxBytes));
}

// The user-facing words for a libcurl failure; libcurl's own detail, when it
// has one, follows in parentheses to help diagnose the network.
QString describe(CURLcode code, const char* detail) {
    QString text;
    switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
        text = QStringLiteral("不支持的网址协议（只支持 http 和 https）");
        break;
    case CURLE_URL_MALFORMAT:
        text = QStringLiteral("网址格式不正确");
        break;
    case CURLE_COULDNT_RESOLVE_PROXY:
        text = QStringLiteral("无法解析代理服务器的名称");
        break;
    case CURLE_COULDNT_RESOLVE_HOST:
        text = QStringLiteral("无法解析服务器名称");
        break;
    case CURLE_COULDNT_CONNECT:
        text = QStringLiteral("无法与服务器建立连接");
        break;
    case CURLE_OPERATION_TIMEDOUT:
        text = QStringLiteral("连接服务器超时");
        break;
    case CURLE_SSL_CONNECT_ERROR:
        text = QStringLiteral("安全连接（TLS）建立失败");
        break;
    case CURLE_PEER_FAILED_VERIFICATION:
        text = QStringLiteral("服务器证书验证失败");
        break;
    case CURLE_SSL_CACERT_BADFILE:
        text = QStringLiteral("无法读取受信任的证书文件");
        break;
    case CURLE_TOO_MANY_REDIRECTS:
        text = QStringLiteral("重定向次数过多");
        break;
    case CURLE_GOT_NOTHING:
        text = QStringLiteral("服务器没有返回任何数据");
        break;
    case CURLE_SEND_ERROR:
        text = QStringLiteral("发送数据失败");
        break;
    case CURLE_RECV_ERROR:
        text = QStringLiteral("接收数据失败");
        break;
    case CURLE_PARTIAL_FILE:
        text = QStringLiteral("接收的数据不完整");
        break;
    case CURLE_WEIRD_SERVER_REPLY:
        text = QStringLiteral("服务器的回复无法识别");
        break;
    case CURLE_BAD_CONTENT_ENCODING:
        text = QStringLiteral("服务器返回的数据无法解码");
        break;
    case CURLE_OUT_OF_MEMORY:
        text = QStringLiteral("内存不足");
        break;
    default:
        text = QStringLiteral("网络请求失败");
        break;
    }
    const QString extra = describeCurlError(code, detail);
    if (!extra.isEmpty())
        text += QStringLiteral("（%1）").arg(extra);
    return text;
}

QString setupFailed() {
    return QStringLiteral("无法准备网络请求");
}

} // namespace

QString HttpExchange::cancelledReason() {
    return QStringLiteral("请求已取消");
}

Result<HttpReply> HttpExchange::perform(const HttpRequest& request) const {
    // A NUL would silently cut the address short once it is handed to libcurl.
    if (request.url.contains(QChar(u'\0')))
        return fail(QStringLiteral("网址格式不正确"));

    CurlEasyPtr easy = makeCurlEasy({options_.caFile, options_.maxRedirects});
    if (!easy)
        return fail(setupFailed());
    CURL* h = easy.get();

    CurlSlistPtr headers;
    auto addHeader = [&headers](const QByteArray& line) {
        curl_slist* grown = curl_slist_append(headers.get(), line.constData());
        if (grown == nullptr)
            return false;
        (void)headers.release(); // the list now continues in `grown`
        headers.reset(grown);
        return true;
    };
    bool ok = true;
    bool hasContentType = false;
    for (const QByteArray& line : request.headers) {
        hasContentType |= line.trimmed().toLower().startsWith("content-type:");
        ok = ok && addHeader(line);
    }
    // No "Expect: 100-continue" round trip, and a GET names no body type even
    // when it carries a body (libcurl would otherwise add a form type).
    ok = ok && addHeader("Expect:");
    if (request.method == HttpMethod::Get && !hasContentType)
        ok = ok && addHeader("Content-Type:");

    Transfer transfer;
    transfer.maxBytes = options_.maxReplyBytes;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    const QByteArray url = request.url.toUtf8();

    auto set = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };
    set(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer));
    set(curl_easy_setopt(h, CURLOPT_URL, url.constData()));
    set(curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()));
    set(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(options_.connectTimeout.count())));
    set(curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE,
                         static_cast<curl_off_t>(options_.maxReplyBytes)));
    set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody));
    set(curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer));
    set(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader));
    set(curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer));
    set(curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L));
    set(curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress));
    set(curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer));
    set(curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, onConnected));
    set(curl_easy_setopt(h, CURLOPT_PREREQDATA, &transfer));
    const bool withBody = request.method == HttpMethod::Post || !request.body.isEmpty();
    if (withBody) {
        set(curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(request.body.size())));
        set(curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.constData()));
    }
    if (request.method == HttpMethod::Get)
        set(withBody ? curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "GET")
                     : curl_easy_setopt(h, CURLOPT_HTTPGET, 1L));
    if (!ok)
        return fail(setupFailed());

    // Woken every few milliseconds to apply the stall limit and the cancel
    // token precisely, whatever libcurl's progress pace.
    const MultiRunEnd end =
        runInMulti(h, options_.cancel, [&]() -> std::optional<std::chrono::milliseconds> {
            if (transfer.abort != Abort::None)
                return std::nullopt;
            if (options_.cancel.stop_requested()) {
                transfer.abort = Abort::Cancelled;
                return std::nullopt;
            }
            if (transfer.connected && Clock::now() - transfer.lastMove >= options_.stallTimeout) {
                transfer.abort = Abort::Stalled;
                return std::nullopt;
            }
            return std::clamp<std::chrono::milliseconds>(options_.stallTimeout, 1ms, kPollInterval);
        });

    switch (transfer.abort) {
    case Abort::Stalled:
        return fail(QStringLiteral("等待服务器数据超时"));
    case Abort::TooLarge:
        return fail(tooLargeText(options_.maxReplyBytes));
    case Abort::Cancelled:
        return fail(cancelledReason());
    case Abort::None:
        break;
    }
    if (end.how != MultiRunEnd::How::Finished)
        return fail(QStringLiteral("网络请求失败"));
    if (end.code == CURLE_FILESIZE_EXCEEDED)
        return fail(tooLargeText(options_.maxReplyBytes));
    if (end.code != CURLE_OK)
        return fail(describe(end.code, errorBuffer));

    HttpReply reply;
    if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status) != CURLE_OK)
        return fail(QStringLiteral("无法读取服务器回复的状态码"));
    if (!transfer.statusLine.states(reply.status))
        return fail(QStringLiteral("服务器的回复无法识别"));
    reply.body = std::move(transfer.body);
    return reply;
}

} // namespace zubrik
