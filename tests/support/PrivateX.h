#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <functional>

namespace zubrik::test {

// A private X server (Xvfb) on a free display for as long as this lives, for
// tests that need a real window system: a window manager's close, real input,
// a display that goes away.
class PrivateX {
public:
    PrivateX();
    ~PrivateX();
    PrivateX(const PrivateX&) = delete;
    PrivateX& operator=(const PrivateX&) = delete;

    // Whether Xvfb is installed and came up.
    bool up() const { return !display_.isEmpty(); }
    // ":N"
    QByteArray display() const { return display_; }
    // `env` set up so that a Qt program started with it shows its windows here
    // (under the leak checker too, by any user).
    QProcessEnvironment
    environment(QProcessEnvironment env = QProcessEnvironment::systemEnvironment()) const;
    // Ends the server at once: every client loses its display.
    void kill();

private:
    QProcess server_;
    QByteArray display_;
    QTemporaryDir scratch_;
};

// Whether this process is a child run started by runInChildOnPrivateX().
bool inPrivateXChild();

// Runs the current test function (with its data row) again, in a child
// process of this test program shown on a private X server, and expects it to
// pass with status 0; `check` then reads the child's output. Skips when Xvfb
// is missing. A test calls it and returns unless inPrivateXChild():
//
//     if (!zubrik::test::inPrivateXChild())
//         return zubrik::test::runInChildOnPrivateX();
void runInChildOnPrivateX(const std::function<void(const QByteArray& output)>& check = {});

} // namespace zubrik::test
