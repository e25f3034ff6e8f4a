#pragma once

#include <QString>
#include <QStringList>

namespace zubrik::cli {

// A few lines at the bottom of a terminal, redrawn in place (the downloads'
// figures), with lines for good printed above them (failures, the summary).
// Each line is cut to the terminal's width, since a line that wraps would
// throw off where the next redraw begins.
class TerminalBlock {
public:
    explicit TerminalBlock(int fd) : fd_(fd) {}
    TerminalBlock(const TerminalBlock&) = delete;
    TerminalBlock& operator=(const TerminalBlock&) = delete;

    // Replaces the lines shown with `lines`.
    void show(const QStringList& lines);
    // Writes `line` above the block, which is then drawn again below it.
    void print(const QString& line);
    // Takes the block away for good.
    void clear();

private:
    QByteArray eraseShown() const;
    QByteArray drawn(const QStringList& lines) const;

    int fd_;
    QStringList lines_;
    int shown_ = 0; // how many lines of the terminal the block takes now
};

// Writes all of `bytes` to `fd`, going on after an interrupted write.
void writeAll(int fd, const QByteArray& bytes);

} // namespace zubrik::cli
