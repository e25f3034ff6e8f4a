#include "DesktopUrlOpener.h"

#include "XdgOpen.h"

#include <QDesktopServices>

namespace zubrik {

DesktopUrlOpener::DesktopUrlOpener(std::function<void()> failedLater)
    : failedLater_(std::move(failedLater)) {}

bool DesktopUrlOpener::open(const QUrl& url) {
    // Qt's own opener reports only whether xdg-open started, not whether a
    // browser took the address.
    return startXdgOpen(url.toString(QUrl::FullyEncoded), failedLater_) ||
           QDesktopServices::openUrl(url);
}

} // namespace zubrik
