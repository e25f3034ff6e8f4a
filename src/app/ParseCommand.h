#pragma once

#include "app/ParseView.h"
#include "platform/MessageSink.h"
#include "resolve/ServiceHosts.h"
#include "resolve/ShareLink.h"

#include <QString>

#include <functional>
#include <utility>

namespace zubrik {

// Sends one request and returns the reply body, or empty text after it has
// reported a failure itself. Arguments: method, URL, body.
using WebRequestFunction =
    std::function<QString(const QString& method, const QString& url, const QString& body)>;

// The window's title while a link of `service` with `contentId` is parsed:
// "Z解析/item_id：…" or "M解析/feed_id：…".
QString parseWindowCaption(Service service, const QString& contentId);

// The click handler of the parse button: recognises the share link, cuts
// its content ID, fetches the service's API reply and shows what its
// evaluation gives.
class ParseCommand {
public:
    ParseCommand(ParseView& view, MessageSink& messages, ServiceHosts hosts,
                 WebRequestFunction webRequest);

    void run();
    // The hosts the next run recognises links by (read again before each).
    void setHosts(ServiceHosts hosts) { hosts_ = std::move(hosts); }

private:
    void refuse();

    ParseView& view_;
    MessageSink& messages_;
    ServiceHosts hosts_;
    WebRequestFunction webRequest_;
};

} // namespace zubrik
