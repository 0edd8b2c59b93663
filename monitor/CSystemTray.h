#pragma once

#include "OrventoResources.h"
#include "platform/Afx.h"
#include "platform/Shell.h"

#include <vector>

// The monitor's notification-area icon: its picture shows the monitor state
// (two pictures by turns while the kiosk is starting), its tooltip the state
// text, its menu the settings, the About box and the exit. A hidden window of
// its own receives the icon's notices and the animation timer; the commands
// go to the application's main window.
class CSystemTray : public CWnd
{
    DECLARE_DYNAMIC(CSystemTray)
public:
    typedef std::vector<HICON> CIconArray;

    enum : UINT { AnimationTimerId = 4567, AnimationPeriod = 500 };
    static constexpr UINT IconNotifyMessage = WM_USER + 10;

    // Made with the frame that holds it, before any window exists; the
    // commands go to the application's main window, which is that frame.
    explicit CSystemTray(CWnd *frame = nullptr);
    ~CSystemTray() override;

    BOOL AddToNotificationArea(LPCWSTR tooltip);
    BOOL InitDefaultMenuItem();
    BOOL ShowStateIcon(MonitorState state);
    void ChangeTooltip(LPCWSTR text);
    virtual void OnDestroy();
    virtual LRESULT OnIconNotify(WPARAM wParam, LPARAM lParam);

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

protected:
    BOOL ChangeIcon(HICON icon);
    BOOL LoadIconRange(CIconArray &icons, UINT first, UINT last);
    BOOL StartIconAnimation();
    BOOL NextAnimationFrame();
    BOOL EndIconAnimation();
    void OnTimer(UINT_PTR nIDEvent);
    // Menu uID into `menu`; its first popup, the tray menu, or null.
    HMENU LoadTrayPopup(CMenu &menu) const;

    BOOL m_iconAdded;
    NOTIFYICONDATAW m_notifyData;
    CIconArray m_animationIcons;
    CIconArray *m_currentAnimation;
    HICON m_startedIcon;
    HICON m_stoppedIcon;
    HICON m_errorIcon;
    UINT_PTR m_animationTimer;
    int m_animationFrame;
    HICON m_iconBeforeAnimation;
    UINT m_defaultMenuItem;
    BOOL m_defaultByPosition;
    UINT m_stoppedIconId;
    UINT m_startedIconId;
    UINT m_errorIconId;
    UINT m_firstAnimationIconId;
    UINT m_lastAnimationIconId;

    DECLARE_MESSAGE_MAP()
};
