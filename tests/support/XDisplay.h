#pragma once

// Xlib for tests that watch or drive a private X server (PrivateX.h): the
// display connection and the close request a window manager's close box
// sends. Available when the tests are built with Xlib (ZUBRIK_HAVE_X11).
#ifdef ZUBRIK_HAVE_X11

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
