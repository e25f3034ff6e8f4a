#include "WebRequest.h"

#include "platform/UiWait.h"
#include "platform/net/CurlEasy.h"
#include "resolve/RequestFailureText.h"

#include <optional>
#include <utility>

namespace zubrik {

namespace {

const QString kBoxTitle = QStringLiteral("提示");

QString decodeBody(const QByteArray& body) {
    // A leading byte-order mark is not part of the text.
    static const QByteArray bom("\xEF\xBB\xBF");
    return QString::fromUtf8(body.startsWith(bom) ? body.mid(bom.size()) : body);
}

} // namespace

void WebRequest::prepare() {
    initCurlOnce();
}

WebRequest::WebRequest(MessageSink& messages, WebRequestOptions options)
    : messages_(messages), options_(std::move(options)) {}

QString WebRequest::operator()(const QString& method, const QString& url,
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

    const HttpExchange exchange(options_);

    std::optional<Result<HttpReply>> outcome;
    runOffUiThread([&] {
        outcome.emplace(options_.runner ? options_.runner(request, options_)
                                        : exchange.perform(request));
    });

    if (!outcome->ok()) {
        // At shutdown nobody is left to read a box.
        if (!options_.cancel.stop_requested())
            messages_.show(QStringLiteral("错误原因:") + requestFailureText(outcome->failure()),
                           kBoxTitle, BoxStyle::Information);
        return QString();
    }
    const HttpReply& reply = outcome->value();
    if (reply.status != 200) {
        messages_.show(QStringLiteral("Http错误代码:") + QString::number(reply.status), kBoxTitle,
                       BoxStyle::Information);
        return QString();
    }
    return decodeBody(reply.body);
}

} // namespace zubrik
