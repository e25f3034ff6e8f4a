#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace zubrik {

// The http or https address that `text` (surrounding white space ignored)
// stands for, or nothing. An address without a scheme whose first part is a
// dotted host name ("www.example.com/v.mp4") is read as http; every other
// scheme, local paths and empty text give nothing.
std::optional<QUrl> webAddressFrom(const QString& text);

} // namespace zubrik
