#pragma once

#include "platform/Shell.h"

// The monitor's resources: the tray's pictures and the menu, by number.
namespace OrventoResource {
constexpr UINT MainMenu = 128;       // its first popup is the tray menu
constexpr UINT ApplicationIcon = 128; // in the About box
constexpr UINT AboutDialog = 100;
constexpr UINT SettingsDialog = 314;
constexpr UINT StartedIcon = 310;    // state 2
constexpr UINT StoppedIcon = 311;    // state 0, and the picture of a new icon
constexpr UINT StartingIcon = 312;   // state 1, first of the two pictures
constexpr UINT StartingRaysIcon = 313;
constexpr UINT ErrorIcon = 314;      // state 3
constexpr UINT ConfigCommand = 32772;
} // namespace OrventoResource

// The module that holds them: what the program's resource script would be.
HINSTANCE OrventoResourceModule();
