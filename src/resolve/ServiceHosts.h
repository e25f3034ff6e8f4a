#pragma once

#include <QString>

namespace zubrik {

// The host of each video service: searched for in a share link and used as
// the host of that service's API address ("https://" + host + path).
struct ServiceHosts {
    QString item;
    QString feed;

    // The hosts this program was built with: the last resort after the
    // configuration files (resolve/HostSettings.h).
    static ServiceHosts builtIn() {
        return {QStringLiteral(ZUBRIK_ITEM_HOST), QStringLiteral(ZUBRIK_FEED_HOST)};
    }

    friend bool operator==(const ServiceHosts&, const ServiceHosts&) = default;
};

} // namespace zubrik
