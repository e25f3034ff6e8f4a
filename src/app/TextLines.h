#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <vector>

namespace zubrik {

// The lines of `text` that hold more than white space, each trimmed, in
// order. A line ends at any break a paste can bring along: "\n", "\r\n",
// "\r", U+2028 and U+2029.
QStringList nonBlankLines(const QString& text);

// The web addresses of a list in the result box: at least two non-blank
// lines, each of them an http or https address as webAddressFrom reads it.
// Anything else is no list, and the buttons treat the box as one address.
std::optional<std::vector<QUrl>> webAddressList(const QString& text);

} // namespace zubrik
