#pragma once
// The top-level windows of the test's X server as a window manager would see
// them: listed bottom to top, named, and asked to close.

#include <QList>
#include <QString>

// Xlib's own names, without its header: its macros (Bool, Status, None)
// break Qt headers included after it.
typedef struct _XDisplay Display;

namespace TopLevelWindows {

// An X window id (Xlib's Window).
using WindowId = unsigned long;

// The mapped (viewable) children of the root window, bottom first: the last
// one is on top.
QList<WindowId> mapped(Display *dpy);

// The window's title: its UTF-8 _NET_WM_NAME, else its WM_NAME; empty when it
// has neither.
QString title(Display *dpy, WindowId window);

// Asks the window to close, as a window manager's close button does
// (WM_DELETE_WINDOW); the window's program decides what follows.
void requestClose(Display *dpy, WindowId window);

} // namespace TopLevelWindows
