/*
 * On a click, opens the result text in the browser only when webAddressFrom() finds an address in
 * it; otherwise nothing happens.
 */
#include "OpenCommand.h"

#include "retrieve/WebAddress.h"

namespace zubrik {

OpenCommand::OpenCommand(DownloadView& view, UrlOpener& opener) : view_(view), opener_(opener) {}

void OpenCommand::click() {
    if (const std::optional<QUrl> url = webAddressFrom(view_.resultText()))
        opener_.open(*url);
}

} // namespace zubrik
