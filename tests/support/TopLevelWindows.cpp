/*
 * Lists, names and closes the X server's top-level windows through plain Xlib calls on a Display
 * the caller opens and keeps. The ids that mapped returns are the ones title and requestClose
 * take. No function keeps state between calls.
 */
#include "TopLevelWindows.h"

#include <X11/Xlib.h>

#include <X11/Xatom.h>

namespace TopLevelWindows {

QList<WindowId> mapped(Display *dpy)
{
    QList<WindowId> windows;
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    // XQueryTree gives the root's children in stacking order, bottom first, and that order is
    // kept; a failed query leaves the list empty.
    if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes attributes;
            // A window whose attributes cannot be read, such as one destroyed since the query, is
            // left out, as is any window that is not viewable.
            if (XGetWindowAttributes(dpy, children[i], &attributes) && attributes.map_state == IsViewable)
                windows << children[i];
        }
    }
    if (children)
        XFree(children);
    return windows;
}

QString title(Display *dpy, WindowId window)
{
    for (const char *property : {"_NET_WM_NAME", "WM_NAME"}) {
        Atom type;
        int format;
        unsigned long count, rest;
        unsigned char *data = nullptr;
        // Reads at most 256 32-bit units (1024 bytes) of the property, whatever its type, so a
        // longer title is cut there.
        if (XGetWindowProperty(dpy, window, XInternAtom(dpy, property, False), 0, 256, False, AnyPropertyType,
                               &type, &format, &count, &rest, &data)
                == Success
            && data) {
            const QString text = QString::fromUtf8(reinterpret_cast<char *>(data), int(count));
            XFree(data);
            // An empty _NET_WM_NAME falls through to WM_NAME, and an empty WM_NAME to the empty
            // result.
            if (!text.isEmpty())
                return text;
        }
    }
    return QString();
}

void requestClose(Display *dpy, WindowId window)
{
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With NoEventMask the event goes to the client that created the window; XFlush sends it now
    // rather than leaving it in Xlib's output buffer.
    XSendEvent(dpy, window, False, NoEventMask, &event);
    XFlush(dpy);
}

} // namespace TopLevelWindows
