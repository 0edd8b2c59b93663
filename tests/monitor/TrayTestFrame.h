#pragma once

// The application and main window that the tray's commands reach, for the
// tray's own tests: the frame keeps every message it gets and handles every
// command by noting it.
#include "platform/Afx.h"

#include <utility>
#include <vector>

class TrayTestFrame : public CFrameWnd
{
public:
    TrayTestFrame() { CreateEx(0, AfxRegisterWndClass(0), L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr); }

    // (message, wParam) in the order of arrival.
    std::vector<std::pair<UINT, WPARAM>> messages;

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        messages.emplace_back(message, wParam);
        return CFrameWnd::WindowProc(message, wParam, lParam);
    }
    BOOL OnCmdMsg(UINT) override { return TRUE; }

protected:
    // Owned by the test, not deleted with its window.
    void PostNcDestroy() override {}
};

class TrayTestApp : public CWinApp
{
public:
    TrayTestApp() : CWinApp(L"Orvento") {}
};
