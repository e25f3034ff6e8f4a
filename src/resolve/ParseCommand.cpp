/*
 * Runs the parse button. It reads the share link from the view, recognises its service and cuts
 * its content ID; if either step finds nothing, it shows one refusal box and stops. On success it
 * writes the ID and a window caption into the view and sends one GET to the service's API address
 * through the injected request function. It then hands the reply to the item or feed evaluator,
 * which fills the result box or shows its own box.
 */
#include "resolve/ParseCommand.h"

#include "resolve/ApiAddress.h"
#include "resolve/ReplyEvaluators.h"
#include "resolve/ShareLink.h"

#include <utility>

namespace zubrik {

ParseCommand::ParseCommand(ParseView& view, MessageSink& messages, ServiceHosts hosts,
                           WebRequestFunction webRequest)
    : view_(view), messages_(messages), hosts_(std::move(hosts)),
      webRequest_(std::move(webRequest)) {}

void ParseCommand::refuse() {
    messages_.show(QStringLiteral("请输入正确的需要解析地址"), QStringLiteral("解析地址"),
                   BoxStyle::Plain);
}

void ParseCommand::run() {
    const QString link = view_.shareLink();
    const std::optional<Service> service = recogniseService(link, hosts_);
    if (!service) {
        refuse();
        return;
    }
    const bool item = *service == Service::Item;

    // Saved before the caption changes, so the path where no ID can be cut can put it back.
    const QString captionBefore = view_.parseCaption();
    view_.setParseCaption(item ? QStringLiteral("解析Z") : QStringLiteral("解析M"));
    const std::optional<QString> id = cutContentId(*service, link);
    if (!id) {
        // Nothing to cut: treated as a link we do not know, and the button
        // reads as before, so the window is exactly as it was.
        view_.setParseCaption(captionBefore);
        refuse();
        return;
    }
    view_.setContentId(*id);
    view_.setWindowCaption(
        (item ? QStringLiteral("Z解析/item_id：") : QStringLiteral("M解析/feed_id：")) + *id);

    // The reply goes to the evaluator whatever it holds. An empty or unreadable reply fails the
    // echo check there, unless the cut ID is itself empty.
    const QString reply =
        webRequest_(QStringLiteral("GET"), apiAddress(*service, hosts_, *id), QString());
    if (item)
        zu_JSON数据(reply, view_, messages_);
    else
        mei_JSON数据(reply, view_, messages_);
    // Set on every path that reaches the request, whether the evaluator filled the result box or
    // showed an error box.
    view_.setParseCaption(QStringLiteral("解析完成"));
}

} // namespace zubrik
