/*
 * Wraps ApiRequest so that the exchange runs through runOffUiThread. fetch returns the Result
 * unchanged, while operator() turns a failure into one box and empty text.
 */
#include "app/WebRequest.h"

#include "platform/UiWait.h"
#include "texts/ParseFailureText.h"

#include <optional>
#include <utility>

namespace zubrik {

WebRequest::WebRequest(MessageSink& messages, WebRequestOptions options)
    : messages_(messages), request_(std::move(options)) {}

Result<QString> WebRequest::fetch(const QString& method, const QString& url,
                                  const QString& body) const {
    // Filled by the lambda and dereferenced only after runOffUiThread has returned.
    std::optional<Result<QString>> outcome;
    runOffUiThread([&] { outcome.emplace(request_(method, url, body)); });
    return std::move(*outcome);
}

QString WebRequest::operator()(const QString& method, const QString& url,
                               const QString& body) const {
    const Result<QString> outcome = fetch(method, url, body);
    if (outcome.ok())
        return outcome.value();
    // At shutdown nobody is left to read a box.
    if (outcome.kind() != FailureKind::HttpStatus && request_.options().cancel.stop_requested())
        return QString();
    // An HTTP status failure gets here even after a stop request, so its box is still shown.
    const ParseFailureBox box = parseFailureBox(outcome.failure());
    messages_.show(box.text, box.title, box.style);
    return QString();
}

} // namespace zubrik
