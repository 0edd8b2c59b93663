#pragma once

#include "platform/Shell.h"

// The monitor's numbers: its resources, its commands and its messages, each
// defined here alone.
namespace OrventoResource {
constexpr UINT MainFrame = 128;              // the frame's menu, icon and title
constexpr UINT MainMenu = MainFrame;         // its first popup is the tray menu
constexpr UINT ApplicationIcon = MainFrame;  // in the About box
constexpr UINT AboutDialog = 100;
constexpr UINT SettingsDialog = 314;
constexpr UINT StartedIcon = 310;            // state Started
constexpr UINT StoppedIcon = 311;            // state Stopped, and the picture of a new icon
constexpr UINT StartingIcon = 312;           // state Starting..., first of the two pictures
constexpr UINT StartingRaysIcon = 313;
constexpr UINT ErrorIcon = 314;              // state ERROR
constexpr UINT ConfigCommand = 32772;
// The settings dialog's controls.
constexpr int PathEdit = 1000;
constexpr int BrowseButton = 1001;
constexpr int AutorunCheck = 1002;
constexpr int RestartCheck = 1003;
// The status server's connection notice to the frame.
constexpr UINT StatusSocketMessage = WM_USER + 11;
} // namespace OrventoResource

// The monitor state, an int: the health check moves it, the tray icon shows
// it, the tooltip says it.
typedef int MonitorState;
enum : MonitorState {
    StateStopped = 0,
    StateStarting = 1,
    StateStarted = 2,
    StateError = 3,
    // No state takes it: what the frame remembers as shown before the tray
    // has been given any.
    StateNone = 4,
};

// The module that holds them: what the program's resource script would be.
HINSTANCE OrventoResourceModule();
