/*
 * Opens the default X display, switches its global key repeat on, then reads the setting back to
 * confirm it took.
 */
#include "ServerKeyboard.h"

#include <X11/Xlib.h>

namespace ServerKeyboard {

bool repeatOn()
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    XAutoRepeatOn(display);
    XKeyboardState state = {};
    // The result comes from this read-back, not from the request that preceded it.
    XGetKeyboardControl(display, &state);
    XCloseDisplay(display);
    return state.global_auto_repeat == AutoRepeatModeOn;
}

} // namespace ServerKeyboard
