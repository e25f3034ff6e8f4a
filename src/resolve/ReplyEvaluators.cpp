/*
 * Evaluates an API reply against the view instead of returning a result. Each public entry point
 * builds an Evaluator from its service's path pair and mismatch text and passes it to evaluate.
 * Evaluate compares the echo with the view's ContentId, then either writes the address into the
 * result box or shows one box. The view must therefore already hold the ID, as ParseCommand::run
 * ensures by calling setContentId before the request.
 */
#include "resolve/ReplyEvaluators.h"

#include "resolve/JsonReply.h"

#include <span>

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

// Pairs a service's paths with the text of its mismatch box. The pointer refers to a UTF-16 string
// literal, which has static storage.
struct Evaluator {
    ReplyPaths paths;
    const char16_t* mismatch;
};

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

// Both failure paths return before setResultText, so a mismatch or a missing URL leaves the result
// box as it was.
void evaluate(const Evaluator& e, const QString& reply, ParseView& view, MessageSink& messages) {
    const JsonReply data(reply);
    if (!echoMatches(data.evaluate(e.paths.echo), view.contentId())) {
        messages.show(QString::fromUtf16(e.mismatch), QStringLiteral("错误"), BoxStyle::Plain);
        return;
    }
    const JsonValue url = data.evaluate(e.paths.url);
    // A numeric URL such as 5 has Kind::Number: it would pass the echo check, but it is refused
    // here.
    if (url.kind != JsonValue::Kind::String || url.text.isEmpty()) {
        messages.show(QStringLiteral("出错，未获取到解析的URL地址！"), QStringLiteral("Error"),
                      BoxStyle::Plain);
        return;
    }
    view.setResultText(url.text);
}

} // namespace

ReplyPaths itemReplyPaths() {
    return {kItemEcho, kItemUrl};
}

ReplyPaths feedReplyPaths() {
    return {kFeedEcho, kFeedUrl};
}

void zu_JSON数据(const QString& reply, ParseView& view, MessageSink& messages) {
    evaluate(
        {itemReplyPaths(),
         u"item_id_str内容与item_id内容不相符，请重新解析，如一直出现此问题请联系Vorquin Nadrin"},
        reply, view, messages);
}

void mei_JSON数据(const QString& reply, ParseView& view, MessageSink& messages) {
    evaluate({feedReplyPaths(),
              u"feed_id内容与获取的内容不相符，请重新解析，如一直出现此问题请联系Vorquin Nadrin"},
             reply, view, messages);
}

} // namespace zubrik
