#pragma once

#include <QWindow>

namespace WindowPlacement {

// Puts the window above every window that is not itself kept on top, shown,
// at its place and size: the X11 form of SetWindowPos(HWND_TOPMOST, ...,
// SWP_NOSIZE | SWP_NOMOVE | SWP_SHOWWINDOW). The outcome is not reported.
void setTopMost(WId window);

} // namespace WindowPlacement
