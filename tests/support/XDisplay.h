#pragma once

// A private X server (Xvfb) for tests that need a real window system, and the
// close request a window manager's close box sends. Available when the tests
// are built with Xlib (ZUBRIK_HAVE_X11).
#ifdef ZUBRIK_HAVE_X11

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>

#include <memory>

// Last, since Xlib defines macros that clash with names in Qt's headers;
// include this header after every Qt header.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef Bool
#undef Status
#undef None
#undef KeyPress
#undef KeyRelease
#undef FocusIn
#undef FocusOut
#undef Expose
#undef Unsorted

namespace zubrik::test {

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Starts Xvfb on a free display; returns its name (":N"), or empty when Xvfb
// is missing or did not come up.
inline QByteArray startXvfb(QProcess& server) {
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty())
        return {};
    // Xvfb picks a free display and writes its number to stdout.
    server.start(xvfb, {"-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp"});
    if (!server.waitForStarted(5000))
        return {};
    QByteArray number;
    QElapsedTimer clock;
    clock.start();
    while (!number.contains('\n') && clock.elapsed() < 15000 &&
           server.state() == QProcess::Running) {
        server.waitForReadyRead(500);
        number += server.readAllStandardOutput();
    }
    return number.contains('\n') ? ":" + number.trimmed() : QByteArray();
}

// Closes a window the way a window manager's close box does.
inline void requestClose(Display* d, Window w) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &event);
    XFlush(d);
}

} // namespace zubrik::test

#endif
