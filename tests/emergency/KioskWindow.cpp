#include "KioskWindow.h"
#include "TopLevelWindows.h"

#include <QDebug>
#include <QtTest>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace KioskWindow {

QString find(const QString &title, int timeoutMs)
{
    QString found;
    const bool appeared = QTest::qWaitFor(
        [&] {
            QString ids;
            // Without --sync: xdotool's own wait for a window has no end
            // that the test can see; each search answers at once.
            if (xdotool({"search", "--name", "^" + title + "$"}, &ids))
                found = ids.section('\n', 0, 0);
            return !found.isEmpty();
        },
        timeoutMs);
    return appeared ? found : QString();
}

QImage grab(unsigned long window)
{
    Display *dpy = XOpenDisplay(nullptr);
    if (!dpy)
        return QImage();
    QImage picture;
    XWindowAttributes attributes;
    int x = 0, y = 0;
    Window child;
    // The screen's own pixels where the window lies, as a passenger sees them
    // (whatever might cover the window included).
    if (XGetWindowAttributes(dpy, window, &attributes)
        && XTranslateCoordinates(dpy, window, attributes.root, 0, 0, &x, &y, &child)) {
        XImage *image = XGetImage(dpy, attributes.root, x, y, unsigned(attributes.width),
                                  unsigned(attributes.height), AllPlanes, ZPixmap);
        if (image && image->bits_per_pixel == 32 && image->depth == 24) {
            picture = QImage(reinterpret_cast<const uchar *>(image->data), image->width, image->height,
                             image->bytes_per_line, QImage::Format_RGB32)
                          .copy();
        } else if (image) {
            qWarning("the screen's pixels come as %d bits of depth %d", image->bits_per_pixel, image->depth);
        }
        if (image)
            XDestroyImage(image);
    }
    XCloseDisplay(dpy);
    return picture;
}

void close(unsigned long window)
{
    Display *dpy = XOpenDisplay(nullptr);
    if (!dpy)
        return;
    TopLevelWindows::requestClose(dpy, window);
    XCloseDisplay(dpy);
}

} // namespace KioskWindow
