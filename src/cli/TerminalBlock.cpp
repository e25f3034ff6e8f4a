#include "cli/TerminalBlock.h"

#include "cli/ProgressLines.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace zubrik::cli {

namespace {

int columnsOf(int fd) {
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

} // namespace

void writeAll(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // a terminal that is gone takes nothing more
        done += n;
    }
}

QByteArray TerminalBlock::eraseShown() const {
    // Up to the block's first line, and everything from there down cleared.
    if (shown_ == 0)
        return {};
    return "\r\x1b[" + QByteArray::number(shown_) + "A\x1b[J";
}

QByteArray TerminalBlock::drawn(const QStringList& lines) const {
    // The last column stays free: a line that fills it moves some terminals
    // to the next line early.
    const int width = columnsOf(fd_) - 1;
    QByteArray bytes;
    for (const QString& line : lines)
        bytes += fitColumns(line, width).toUtf8() + "\x1b[K\n";
    return bytes;
}

void TerminalBlock::show(const QStringList& lines) {
    writeAll(fd_, eraseShown() + drawn(lines));
    lines_ = lines;
    shown_ = static_cast<int>(lines.size());
}

void TerminalBlock::print(const QString& line) {
    writeAll(fd_, eraseShown() + line.toUtf8() + "\x1b[K\n" + drawn(lines_));
}

void TerminalBlock::clear() {
    writeAll(fd_, eraseShown());
    lines_.clear();
    shown_ = 0;
}

} // namespace zubrik::cli
