#pragma once

#include <QString>

#include <chrono>
#include <stop_token>

namespace zubrik {

// Settings every HTTP transfer of this program takes; the API request's and
// the download's options extend them.
struct TransferOptions {
    QString caFile;         // empty: the system's certificate store
    long maxRedirects = 10; // redirects are followed, within this bound
    // The transfer fails once no byte has moved either way for this long. The
    // clock runs from the start, connecting included, unless `connectLimit`
    // is set: then connecting has that limit and the clock starts once the
    // connection is up. A slow transfer that keeps moving is never cut off.
    std::chrono::milliseconds stallLimit{std::chrono::seconds(60)};
    std::chrono::milliseconds connectLimit{0}; // name lookup plus connection set-up, TLS included
    // Once the connection is up, sending the request and then receiving the
    // reply (from the request sent to the reply's last byte) each fail, as a
    // stall does, once they take longer than this as a whole, however the
    // bytes trickle. Zero: no limit, as a download keeps it (a video may take
    // hours while it keeps moving).
    std::chrono::milliseconds phaseLimit{0};
    // A stop request ends the transfer at once, as cancelled.
    std::stop_token cancel;
};

} // namespace zubrik
