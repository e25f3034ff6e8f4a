/*
 * Turns an API reply into either the result text or one message box, through evaluateReply. The
 * two service wrappers differ only in the Service they pass, and both take the ID to compare from
 * the view at call time.
 */
#include "app/ReplyEvaluators.h"

#include "resolve/ReplyEvaluation.h"
#include "texts/ParseFailureText.h"

namespace zubrik {

void presentReply(Service service, const QString& reply, const QString& contentId,
                  ParseView& view, MessageSink& messages) {
    const Result<QString> url = evaluateReply(service, reply, contentId);
    if (!url.ok()) {
        const ParseFailureBox box = parseFailureBox(url.failure());
        messages.show(box.text, box.title, box.style);
        return;
    }
    view.setResultText(url.value());
}

void zu_JSON数据(const QString& reply, ParseView& view, MessageSink& messages) {
    presentReply(Service::Item, reply, view.contentId(), view, messages);
}

void mei_JSON数据(const QString& reply, ParseView& view, MessageSink& messages) {
    presentReply(Service::Feed, reply, view.contentId(), view, messages);
}

} // namespace zubrik
