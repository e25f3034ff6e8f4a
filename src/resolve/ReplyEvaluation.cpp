/*
 * Evaluates an API reply for one content ID and returns the video address or a failure, touching
 * no view. It chooses the item or feed path pair, reads the reply as JSON, checks the echoed ID
 * and then reads the address. The step arrays are constants with static storage, so the spans
 * returned by the path functions stay valid for the whole program.
 */
#include "resolve/ReplyEvaluation.h"

namespace zubrik {
namespace {

using Step = JsonStep;

// Each chain follows `data`, the variable the reply is assigned to.
constexpr Step kItemEcho[] = {Step::name("data"), Step::name("item"), Step::name("item_id_str")};
constexpr Step kItemUrl[] = {
    Step::name("data"),     Step::name("item"), Step::name("origin_video_download"),
    Step::name("url_list"), Step::at(0),        Step::name("url")};
constexpr Step kFeedEcho[] = {Step::name("data"), Step::name("feed_id")};
constexpr Step kFeedUrl[] = {Step::name("data"), Step::name("media"), Step::name("url")};

// A missing or unreadable echo matches only an empty ID. For example, reply "{}" with ID "123"
// gives Undefined and so IdMismatch.
bool echoMatches(const JsonValue& echo, const QString& contentId) {
    switch (echo.kind) {
    case JsonValue::Kind::Failed:
    case JsonValue::Kind::Undefined:
        return contentId.isEmpty();
    case JsonValue::Kind::String:
    case JsonValue::Kind::Number:
        return echo.text == contentId;
    default: // boolean, null, object, array: not text
        return false;
    }
}

} // namespace

ReplyPaths itemReplyPaths() {
    return {kItemEcho, kItemUrl};
}

ReplyPaths feedReplyPaths() {
    return {kFeedEcho, kFeedUrl};
}

Result<QString> evaluateReply(Service service, const QString& reply, const QString& contentId) {
    const ReplyPaths paths = service == Service::Item ? itemReplyPaths() : feedReplyPaths();
    const JsonReply data(reply);
    const JsonValue echo = data.evaluate(paths.echo);
    if (!echoMatches(echo, contentId))
        return Failure{FailureKind::IdMismatch, echo.text, static_cast<long>(service)};
    const JsonValue url = data.evaluate(paths.url);
    // Only a non-empty string counts. A number or an empty string at the address path gives
    // NoVideoAddress.
    if (url.kind != JsonValue::Kind::String || url.text.isEmpty())
        return Failure{FailureKind::NoVideoAddress, {}};
    return url.text;
}

} // namespace zubrik
