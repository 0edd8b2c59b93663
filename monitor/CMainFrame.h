#pragma once

#include "BusStopStateRecord.h"
#include "CStatusServer.h"
#include "CSystemTray.h"
#include "OrventoResources.h"
#include "platform/Afx.h"

// The monitor's hidden main window: the health timer with the health check
// and the restarts, the monitor state shown by the tray icon, the status
// server. Never shown; everything arrives as its window messages.
class CMainFrame : public CFrameWnd
{
    DECLARE_DYNAMIC(CMainFrame)
public:
    CMainFrame();
    ~CMainFrame() override;

    // Per channel: the tick of the last check that saw its count change (or
    // of the last launch), the last count seen, and the run of negative
    // reports.
    struct ChannelTracker
    {
        DWORD tick = 0;
        uint32_t count = 0;
        int run = 0;
    };
    enum Channel { Main, Bus, Speech, GIS, Call, ChannelCount };

    // Attributes, in the order of the frame's data.
    CSystemTray m_trayIcon;
    int m_maxTooltipLength = 127;
    UINT_PTR m_timerId = 0;
    BOOL m_trayCreated = FALSE;
    MonitorState m_state = StateStarting;
    // A restart ends the first process on the machine that runs this path,
    // whoever started it: a test that runs kiosks (or the Orvento program)
    // runs them from copies of its own.
    CString m_kioskPath;
    bool m_autorun = false;
    bool m_nightlyRestart = false;
    BusStopStateRecord m_record;
    int32_t m_lastStamp = 0;
    DWORD m_lastAliveTick;
    DWORD m_lastLaunchTick = 0;
    SYSTEMTIME m_previousLocalTime;
    ChannelTracker m_channels[ChannelCount];
    CStatusServer m_statusServer;
    // When the status server was last started; while it does not listen it
    // is started again every 10 s.
    DWORD m_statusServerTick = 0;

    BOOL CreateTrayIcon();
    // Ends a running kiosk, pauses a second, launches the kiosk program;
    // the channels are tracked anew from the launch.
    void RestartKiosk();
    // One health check (once a second, from OnTimer).
    void CheckKioskHealth();
    // The channels of the record copy; false asks for a restart.
    bool CheckChannels(DWORD now);
    // Copies the kiosk's record when there is a valid one; only then is the
    // destination written.
    static bool ReadSharedRecord(BusStopStateRecord &destination);
    // Brings the first top-level window titled "PaviloOrq" (letter case aside)
    // to the front.
    static bool FindKioskWindow();
    static BOOL EnumKioskWindowProc(HWND hWnd, LPARAM lParam);
    // Ends the first process running the program file of the kiosk path.
    bool TerminateKiosk();
    // Kiosk path, nightly restart and autorun from the profile.
    void LoadSettings();
    // The three settings back to the profile and the Run key, every one of
    // them, changed or not.
    void SaveSettings();

    static LPCWSTR StateText(MonitorState state);
    bool StatusServerListening() const;

protected:
    int OnCreate(LPCREATESTRUCT lpCreateStruct);
    void OnDestroy();
    void OnTimer(UINT_PTR nIDEvent);
    void OnConfig();
    LRESULT OnStatusSocket(WPARAM wParam, LPARAM lParam);

    DECLARE_MESSAGE_MAP()
};
