/*
 * Reads a status line and tracks, line by line, where the latest response's head begins and ends.
 */
#include "HttpStatusLine.h"

namespace zubrik {

namespace {

// The code of a status line "HTTP/<d>[.<d>] <ddd>[ reason]", or -1 when the
// line cannot be read as one.
long httpStatusCode(QByteArrayView line) {
    const auto digit = [&line](qsizetype at) {
        return at < line.size() && line[at] >= '0' && line[at] <= '9';
    };
    if (!line.startsWith("HTTP/") || !digit(5))
        return -1;
    qsizetype at = 6;
    if (at < line.size() && line[at] == '.') {
        if (!digit(at + 1))
            return -1;
        at += 2;
    }
    if (at >= line.size() || line[at] != ' ')
        return -1;
    while (at < line.size() && line[at] == ' ')
        ++at;
    if (!digit(at) || !digit(at + 1) || !digit(at + 2))
        return -1;
    const qsizetype end = at + 3;
    if (end < line.size() && line[end] != ' ' && line[end] != '\r' && line[end] != '\n')
        return -1;
    // Example: "HTTP/1.1 404 Not Found" yields 404, while "HTTP/1.1 4040" gives -1 because a
    // fourth digit follows.
    return (line[at] - '0') * 100 + (line[at + 1] - '0') * 10 + (line[at + 2] - '0');
}

} // namespace

bool HttpStatusLine::states(long code) const {
    // code >= 0 keeps libcurl's -1 from matching the -1 of an unreadable line.
    return httpStatusCode(line_) == code && code >= 0;
}

bool HttpStatusLine::feed(QByteArrayView headerLine) {
    const bool starts = atBlockStart_ && headerLine.startsWith("HTTP/");
    if (starts)
        line_ = headerLine.toByteArray();
    // Only an empty line makes the next line a block start, so a header line beginning "HTTP/" is
    // not taken for a new response.
    atBlockStart_ = headerLine == "\r\n" || headerLine == "\n";
    return starts;
}

} // namespace zubrik
