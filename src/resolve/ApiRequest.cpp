#include "resolve/ApiRequest.h"

#include "platform/net/CurlEasy.h"

#include <utility>

namespace zubrik {

namespace {

QString decodeBody(const QByteArray& body) {
    // A leading byte-order mark is not part of the text.
    static const QByteArray bom("\xEF\xBB\xBF");
    return QString::fromUtf8(body.startsWith(bom) ? body.mid(bom.size()) : body);
}

} // namespace

void ApiRequest::prepare() {
    initCurlOnce();
}

ApiRequest::ApiRequest(WebRequestOptions options) : options_(std::move(options)) {}

Result<QString> ApiRequest::operator()(const QString& method, const QString& url,
                                       const QString& body) const {
    HttpRequest request;
    request.url = url;
    request.body = body.toUtf8();
    request.headers = kApiRequestHeaders;
    // Only the exact text "GET" selects a GET; everything else is sent as a form POST.
    if (method == QLatin1String("GET")) {
        request.method = HttpMethod::Get;
    } else {
        request.method = HttpMethod::Post;
        request.headers.append("Content-Type: application/x-www-form-urlencoded");
    }

    Result<HttpReply> outcome = options_.runner ? options_.runner(request, options_)
                                                : HttpExchange(options_).perform(request);
    if (!outcome.ok())
        return outcome.failure();
    const HttpReply& reply = outcome.value();
    if (reply.status != 200)
        return Failure{FailureKind::HttpStatus, {}, reply.status};
    return decodeBody(reply.body);
}

} // namespace zubrik
