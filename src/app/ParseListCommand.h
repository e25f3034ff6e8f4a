#pragma once

#include "app/ParseView.h"
#include "platform/MessageSink.h"
#include "resolve/LinkResolver.h"
#include "resolve/ServiceHosts.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace zubrik {

// The share links of a list in the input box: at least two non-blank lines,
// each holding a link of one of the services. Anything else is no list, and
// the whole text is read as one link.
std::optional<QStringList> shareLinkList(const QString& text, const ServiceHosts& hosts);

// The parse button on a pasted list of share links. Each link is resolved in
// turn, the button counting them ("解析 2/5"), the window's title showing the
// service and ID of the one under way, as for a single link. The result box
// fills with the video addresses, one per line in the list's order; a link
// that fails is left out of it and shows no box of its own: once all are
// done, one box names every failed link with the text its own box would
// have shown. Then the button reads "解析完成".
class ParseListCommand {
public:
    // `fetch` runs the API request without blocking the UI and shows no box.
    ParseListCommand(ParseView& view, MessageSink& messages, ServiceHosts hosts, ApiFetch fetch);

    // Resolves the list the input box holds; false, having done nothing, when
    // it holds no list.
    bool run();
    // The hosts the next run recognises links by (read again before each).
    void setHosts(ServiceHosts hosts) { hosts_ = std::move(hosts); }

private:
    ParseView& view_;
    MessageSink& messages_;
    ServiceHosts hosts_;
    ApiFetch fetch_;
};

} // namespace zubrik
