#pragma once

#include "platform/UrlOpener.h"

namespace zubrik {

// Hands addresses to the desktop through QDesktopServices.
class DesktopUrlOpener : public UrlOpener {
public:
    bool open(const QUrl& url) override;
};

} // namespace zubrik
