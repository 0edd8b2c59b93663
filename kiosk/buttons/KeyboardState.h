#pragma once

#include <QtGlobal>

// What the window system knows of the keyboard right now, apart from the
// key events that have reached the program so far. On X11 it asks the
// server (a connection of its own); elsewhere it knows nothing.
class KeyboardState
{
public:
    KeyboardState();
    ~KeyboardState();
    KeyboardState(const KeyboardState &) = delete;
    KeyboardState &operator=(const KeyboardState &) = delete;

    // True when the key with this native scan code (QKeyEvent::nativeScanCode)
    // is held down at this moment; false when it is up or nobody can tell.
    bool isDown(quint32 nativeScanCode) const;

private:
    void *m_display = nullptr; // the X11 Display, when there is one
};
