#include "DesktopUrlOpener.h"

#include <QDesktopServices>

namespace zubrik {

bool DesktopUrlOpener::open(const QUrl& url) {
    return QDesktopServices::openUrl(url);
}

} // namespace zubrik
