#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace zubrik {

// The http or https address that `text` (surrounding white space ignored)
// stands for, or nothing. An address without a scheme whose first part is a
// dotted host name ("www.example.com/v.mp4") is read as http; every other
// scheme, local paths, empty text and text holding a control character
// (U+0000 to U+001F, U+007F) give nothing. The download and open buttons both
// read the result box through this, so they always act on the same address.
std::optional<QUrl> webAddressFrom(const QString& text);

} // namespace zubrik
