#pragma once

// Xlib for tests that watch or drive a private X server (PrivateX.h): the
// display connection and the close request a window manager's close box
// sends. Available when the tests are built with Xlib (ZUBRIK_HAVE_X11).
#ifdef ZUBRIK_HAVE_X11

#include <QList>
#include <QString>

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

struct TopWindow {
    Window id;
    QString title;
};

inline QString windowTitle(Display* d, Window w) {
    const Atom netName = XInternAtom(d, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom type = 0; // X11 None
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    QString title;
    if (XGetWindowProperty(d, w, netName, 0, 1024, False, utf8, &type, &format, &items, &after,
                           &data) == Success &&
        data != nullptr) {
        title = QString::fromUtf8(reinterpret_cast<const char*>(data), int(items));
        XFree(data);
        return title;
    }
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name != nullptr) {
        title = QString::fromLocal8Bit(name);
        XFree(name);
    }
    return title;
}

// The windows on screen: with no window manager they are children of the root.
inline QList<TopWindow> viewableWindows(Display* d) {
    QList<TopWindow> result;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count))
        return result;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attrs{};
        if (XGetWindowAttributes(d, children[i], &attrs) && attrs.map_state == IsViewable)
            result.append({children[i], windowTitle(d, children[i])});
    }
    if (children != nullptr)
        XFree(children);
    return result;
}

} // namespace zubrik::test

#endif
