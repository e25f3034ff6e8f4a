#pragma once

#include <QByteArrayView>

namespace zubrik {

// Bytes of a body start that decide looksLikePageStart() when the body is
// longer than this.
inline constexpr qsizetype kPageSniffLength = 1024;

// A Content-Type of a web page or of JSON data (HTML, XHTML, JSON, "+json"),
// parameters and letter case ignored.
bool isPageContentType(QByteArrayView contentType);

// A body that starts, after an optional UTF-8 byte order mark and white space,
// like markup ("<!doctype html", "<html", "<?xml", ...) or like JSON ("{", "[").
bool looksLikePageStart(QByteArrayView firstBytes);

} // namespace zubrik
