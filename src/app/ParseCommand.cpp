#include "app/ParseCommand.h"

#include "app/ReplyEvaluators.h"
#include "resolve/ApiAddress.h"
#include "resolve/ShareLink.h"
#include "texts/ParseFailureText.h"

#include <utility>

namespace zubrik {

ParseCommand::ParseCommand(ParseView& view, MessageSink& messages, ServiceHosts hosts,
                           WebRequestFunction webRequest)
    : view_(view), messages_(messages), hosts_(std::move(hosts)),
      webRequest_(std::move(webRequest)) {}

QString parseWindowCaption(Service service, const QString& contentId) {
    return (service == Service::Item ? QStringLiteral("Z解析/item_id：")
                                     : QStringLiteral("M解析/feed_id：")) +
           contentId;
}

void ParseCommand::refuse() {
    const ParseFailureBox box = parseFailureBox(Failure{FailureKind::NotAShareLink, {}});
    messages_.show(box.text, box.title, box.style);
}

void ParseCommand::run() {
    const QString link = view_.shareLink();
    const std::optional<Service> service = recogniseService(link, hosts_);
    if (!service) {
        refuse();
        return;
    }
    const bool item = *service == Service::Item;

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
    view_.setWindowCaption(parseWindowCaption(*service, *id));

    const QString reply =
        webRequest_(QStringLiteral("GET"), apiAddress(*service, hosts_, *id), QString());
    // Compared with the ID this parse cut, whatever the window holds by now.
    presentReply(*service, reply, *id, view_, messages_);
    view_.setParseCaption(QStringLiteral("解析完成"));
}

} // namespace zubrik
