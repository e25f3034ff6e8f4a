#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace zubrik {

// Fed every header line libcurl hands over, keeps the status line of the
// latest response (after a redirect or a "100 Continue", the last one).
// libcurl takes some status lines it cannot read for "200" ("HTTP/P.1 302")
// or reports -1 for them; comparing its code with ours catches those.
class HttpStatusLine {
public:
    // True when the line starts a new response's header block.
    bool feed(QByteArrayView headerLine);
    // Whether the latest status line reads as `code`.
    bool states(long code) const;
    // Whether a whole response head, up to its empty line, has arrived last.
    bool headEnded() const { return !line_.isEmpty() && atBlockStart_; }

private:
    QByteArray line_;
    bool atBlockStart_ = true;
};

} // namespace zubrik
