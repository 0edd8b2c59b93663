#include "KeyboardState.h"

#include <QGuiApplication>

#include <X11/Xlib.h>

KeyboardState::KeyboardState()
{
    // Only where the program's own window system is X11: the key codes of
    // its events are then the server's.
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        m_display = XOpenDisplay(nullptr);
}

KeyboardState::~KeyboardState()
{
    if (m_display)
        XCloseDisplay(static_cast<Display *>(m_display));
}

bool KeyboardState::isDown(quint32 nativeScanCode) const
{
    if (!m_display || nativeScanCode == 0 || nativeScanCode > 255)
        return false;
    char keys[32] = {};
    XQueryKeymap(static_cast<Display *>(m_display), keys);
    return (keys[nativeScanCode / 8] >> (nativeScanCode % 8)) & 1;
}
