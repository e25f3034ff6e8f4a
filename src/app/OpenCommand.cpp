#include "OpenCommand.h"

#include "app/TextLines.h"
#include "retrieve/WebAddress.h"

namespace zubrik {

OpenCommand::OpenCommand(DownloadView& view, UrlOpener& opener) : view_(view), opener_(opener) {}

void OpenCommand::click() {
    const QString text = view_.resultText();
    const std::optional<std::vector<QUrl>> list = webAddressList(text);
    if (!list) {
        const std::optional<QUrl> url = webAddressFrom(text);
        if (url && !opener_.open(*url))
            view_.showNoBrowser();
        return;
    }
    for (const QUrl& url : *list) {
        // A desktop without a browser refuses the rest just as well: told once.
        if (!opener_.open(url)) {
            view_.showNoBrowser();
            return;
        }
    }
}

} // namespace zubrik
