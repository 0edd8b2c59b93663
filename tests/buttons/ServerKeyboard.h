#pragma once

// The X server's own keyboard, for tests that send real key events to it
// (xdotool): its automatic key repeat, as a real keyboard has it.
namespace ServerKeyboard {

// Switches the server's key repeat on; false when there is no server.
bool repeatOn();

} // namespace ServerKeyboard
