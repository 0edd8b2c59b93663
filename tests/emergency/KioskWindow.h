#pragma once
// The kiosk program's window as a test outside the program reaches it: found
// by its title, typed into with xdotool, looked at through the X server and
// asked to close as a window manager would.

#include "Xdotool.h"

#include <QImage>
#include <QString>
#include <QStringList>

namespace KioskWindow {

// Runs xdotool to its end (the tests' shared runner).
using ::xdotool;

// The window of that title, once it is there; empty when none appeared
// within the time.
QString find(const QString &title, int timeoutMs);

// What the X server shows of the window now, in the window's coordinates;
// a null image when the window cannot be read.
QImage grab(unsigned long window);

// Asks the window to close, as a window manager's close button does.
void close(unsigned long window);

} // namespace KioskWindow
