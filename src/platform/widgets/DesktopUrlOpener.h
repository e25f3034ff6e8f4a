#pragma once

#include "platform/UrlOpener.h"

#include <functional>

namespace zubrik {

// Hands addresses to the desktop's browser through xdg-open, or where there
// is none through QDesktopServices. open() is false when nothing could be
// started; when xdg-open later finds no browser, `failedLater` runs.
class DesktopUrlOpener : public UrlOpener {
public:
    explicit DesktopUrlOpener(std::function<void()> failedLater = {});
    bool open(const QUrl& url) override;

private:
    std::function<void()> failedLater_;
};

} // namespace zubrik
