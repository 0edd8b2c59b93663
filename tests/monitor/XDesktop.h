#pragma once

// The test's X server seen from outside a program, as the tray host and the
// user see it: the windows that a process made, with their places, titles
// and pixels.
#include <QRect>
#include <QString>
#include <QVector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <functional>

struct XWindow
{
    Window id;
    Window parent;
    bool viewable;
    bool overrideRedirect;
    QRect geometry; // on the root window
};

// A window can go between a look at it and a read of it (an icon that the
// tray host embeds anew, a dialog that closes): the X error then fails that
// read (a null image, no properties) instead of ending the test's process,
// as Xlib's own handler would. Once per process, before the first look.
inline int ignoreXError(Display *, XErrorEvent *)
{
    return 0;
}
inline void tolerateXErrors()
{
    XSetErrorHandler(ignoreXError);
}

inline Window rootWindow()
{
    Display *display = XOpenDisplay(nullptr);
    const Window root = display ? DefaultRootWindow(display) : 0;
    if (display)
        XCloseDisplay(display);
    return root;
}

// Every window of the display that carries the process id, at any depth.
inline QVector<XWindow> windowsOf(qint64 pid)
{
    QVector<XWindow> found;
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return found;
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    const Window root = DefaultRootWindow(display);
    std::function<void(Window)> walk = [&](Window window) {
        Window rootReturn = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, window, &rootReturn, &parent, &children, &count))
            return;
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char *data = nullptr;
        if (window != root
            && XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                                  &after, &data) == Success
            && data && items == 1 && format == 32 && qint64(*reinterpret_cast<unsigned long *>(data)) == pid) {
            XWindowAttributes attributes{};
            int x = 0, y = 0;
            Window child = 0;
            if (XGetWindowAttributes(display, window, &attributes)
                && XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child))
                found.append({window, parent, attributes.map_state == IsViewable, bool(attributes.override_redirect),
                              QRect(x, y, attributes.width, attributes.height)});
        }
        if (data)
            XFree(data);
        for (unsigned i = 0; i < count; ++i)
            walk(children[i]);
        if (children)
            XFree(children);
    };
    walk(root);
    XCloseDisplay(display);
    return found;
}

// The program's icon as the tray host shows it: its window, embedded (not a
// child of the root) and mapped.
inline XWindow dockedIcon(qint64 pid)
{
    const Window root = rootWindow();
    for (const XWindow &window : windowsOf(pid)) {
        if (window.parent != root && window.viewable)
            return window;
    }
    return {0, 0, false, false, {}};
}

// The caption of a window: its EWMH name, else its plain name.
inline QString windowTitle(Window window)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return QString();
    QString title;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), 0, 1024, False,
                           XInternAtom(display, "UTF8_STRING", False), &type, &format, &items, &after, &data)
            == Success
        && data && format == 8) {
        title = QString::fromUtf8(reinterpret_cast<const char *>(data), int(items));
    } else {
        char *name = nullptr;
        if (XFetchName(display, window, &name) && name)
            title = QString::fromLocal8Bit(name);
        if (name)
            XFree(name);
    }
    if (data)
        XFree(data);
    XCloseDisplay(display);
    return title;
}

// The mapped top-level windows of the process with that caption; popups
// (menus, a completer's list) are none of them.
inline QVector<XWindow> shownWindows(qint64 pid, const QString &caption)
{
    QVector<XWindow> found;
    const Window root = rootWindow();
    for (const XWindow &window : windowsOf(pid)) {
        if (window.parent == root && window.viewable && !window.overrideRedirect && windowTitle(window.id) == caption)
            found.append(window);
    }
    return found;
}

inline XWindow shownWindow(qint64 pid, const QString &caption)
{
    const QVector<XWindow> found = shownWindows(pid, caption);
    return found.isEmpty() ? XWindow{0, 0, false, false, {}} : found.first();
}
