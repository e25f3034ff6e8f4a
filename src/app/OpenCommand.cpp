#include "OpenCommand.h"

#include "retrieve/WebAddress.h"

namespace zubrik {

OpenCommand::OpenCommand(DownloadView& view, UrlOpener& opener) : view_(view), opener_(opener) {}

void OpenCommand::click() {
    const std::optional<QUrl> url = webAddressFrom(view_.resultText());
    if (url && !opener_.open(*url))
        view_.showNoBrowser();
}

} // namespace zubrik
