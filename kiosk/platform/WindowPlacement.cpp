#include "WindowPlacement.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

// A connection of our own, opened on first use and kept for the whole run:
// the window id is valid on any connection to the same display.
Display *display()
{
    static Display *connection = XOpenDisplay(nullptr);
    return connection;
}

} // namespace

namespace WindowPlacement {

void setTopMost(WId window)
{
    Display *dpy = display();
    if (!dpy || !window)
        return;
    const Window xwindow = Window(window);
    const Window root = DefaultRootWindow(dpy);

    // Ask the window manager, if there is one, to keep it above the others.
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = xwindow;
    event.xclient.message_type = XInternAtom(dpy, "_NET_WM_STATE", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 1; // _NET_WM_STATE_ADD
    event.xclient.data.l[1] = long(XInternAtom(dpy, "_NET_WM_STATE_ABOVE", False));
    event.xclient.data.l[2] = 0;
    event.xclient.data.l[3] = 1; // request from an application
    XSendEvent(dpy, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);

    // Show it and raise it; without a window manager this alone does the work.
    XMapRaised(dpy, xwindow);
    XFlush(dpy);
}

} // namespace WindowPlacement
