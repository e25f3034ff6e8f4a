/*
 * Judges whether a reply is a web page or JSON data rather than a file, from its Content-Type or
 * from its first bytes, with letter case and surrounding white space ignored.
 */
#include "PageSniff.h"

#include <QByteArray>

#include <algorithm>
#include <array>

namespace zubrik {

namespace {

// Space, tab, CR, LF and form feed count as blank; a vertical tab does not.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f';
}

QByteArrayView trimmed(QByteArrayView text) {
    while (!text.isEmpty() && isBlank(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && isBlank(text.back()))
        text.chop(1);
    return text;
}

} // namespace

bool isPageContentType(QByteArrayView contentType) {
    const qsizetype semicolon = contentType.indexOf(';');
    // Everything from the first ';' is cut off, so "Text/HTML; charset=utf-8" becomes "text/html".
    const QByteArray type =
        trimmed(semicolon < 0 ? contentType : contentType.first(semicolon)).toByteArray().toLower();
    return type == "text/html" || type == "application/xhtml+xml" || type == "application/json" ||
           type == "text/json" || type.endsWith("+json");
}

bool looksLikePageStart(QByteArrayView firstBytes) {
    QByteArrayView rest = firstBytes;
    if (rest.startsWith("\xEF\xBB\xBF"))
        rest = rest.sliced(3);
    while (!rest.isEmpty() && isBlank(rest.front()))
        rest = rest.sliced(1);
    if (rest.startsWith('{') || rest.startsWith('['))
        return true;
    static constexpr std::array<const char*, 7> kMarkup = {
        "<!doctype html", "<html", "<head", "<body", "<?xml", "<!--", "<script"};
    // Sixteen bytes cover the longest tag, "<!doctype html" at 14; an empty start matches no tag,
    // so empty input gives false.
    const QByteArray start =
        rest.first(std::min<qsizetype>(rest.size(), 16)).toByteArray().toLower();
    for (const char* tag : kMarkup) {
        if (start.startsWith(tag))
            return true;
    }
    return false;
}

} // namespace zubrik
