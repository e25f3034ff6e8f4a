#pragma once

#include <QUrl>

namespace zubrik {

// Opens an address with the desktop's default handler (normally the browser).
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // Whether the desktop accepted the address; callers may ignore it.
    virtual bool open(const QUrl& url) = 0;
};

} // namespace zubrik
