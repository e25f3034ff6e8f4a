/*
 * Splits pasted text into trimmed non-blank lines and, on those lines, decides whether the result
 * box holds a list of web addresses.
 */
#include "app/TextLines.h"

#include "retrieve/WebAddress.h"

#include <QRegularExpression>

namespace zubrik {

QStringList nonBlankLines(const QString& text) {
    // "\r\n" is tried first in the alternation, so a Windows break is one split rather than two.
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|[\r\n\u2028\u2029]"));
    QStringList lines;
    for (const QString& line : text.split(lineBreak)) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            lines << trimmed;
    }
    return lines;
}

std::optional<std::vector<QUrl>> webAddressList(const QString& text) {
    const QStringList lines = nonBlankLines(text);
    if (lines.size() < 2)
        return std::nullopt;
    std::vector<QUrl> addresses;
    for (const QString& line : lines) {
        std::optional<QUrl> url = webAddressFrom(line);
        // One line that is not a web address makes the whole text no list.
        if (!url)
            return std::nullopt;
        addresses.push_back(std::move(*url));
    }
    return addresses;
}

} // namespace zubrik
