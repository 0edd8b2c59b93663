#include "CSystemTray.h"

#include "OrventoResources.h"

#include <cstring>
#include <cwchar>
#include <new>

IMPLEMENT_DYNAMIC(CSystemTray, CWnd)

BEGIN_MESSAGE_MAP(CSystemTray, CWnd)
ON_WM_TIMER()
ON_WM_DESTROY()
END_MESSAGE_MAP()

namespace {

// The tip field holds 127 characters and the terminating zero.
void copyTip(WCHAR (&tip)[128], LPCWSTR text)
{
    std::wcsncpy(tip, text ? text : L"", 127);
    tip[127] = L'\0';
}

} // namespace

CSystemTray::CSystemTray(CWnd *)
    : m_iconAdded(FALSE), m_currentAnimation(nullptr), m_startedIcon(nullptr), m_stoppedIcon(nullptr),
      m_errorIcon(nullptr), m_animationTimer(0), m_animationFrame(0), m_iconBeforeAnimation(nullptr),
      m_defaultMenuItem(0), m_defaultByPosition(TRUE), m_stoppedIconId(OrventoResource::StoppedIcon),
      m_startedIconId(OrventoResource::StartedIcon), m_errorIconId(OrventoResource::ErrorIcon),
      m_firstAnimationIconId(OrventoResource::StartingIcon),
      m_lastAnimationIconId(OrventoResource::StartingRaysIcon)
{
    std::memset(&m_notifyData, 0, sizeof m_notifyData);

    const HINSTANCE resources = OrventoResourceModule();
    m_startedIcon = LoadIconW(resources, MAKEINTRESOURCEW(m_startedIconId));
    m_stoppedIcon = LoadIconW(resources, MAKEINTRESOURCEW(m_stoppedIconId));
    m_errorIcon = LoadIconW(resources, MAKEINTRESOURCEW(m_errorIconId));

    m_currentAnimation = nullptr;
    LoadIconRange(m_animationIcons, m_firstAnimationIconId, m_lastAnimationIconId);
}

// The icon and the pictures are OnDestroy's to release; the window goes with
// the base.
CSystemTray::~CSystemTray() = default;

BOOL CSystemTray::LoadIconRange(CIconArray &icons, UINT first, UINT last)
{
    if (last < first)
        return FALSE;
    icons.clear();
    try {
        for (UINT id = first; id <= last; ++id)
            icons.push_back(LoadIconW(OrventoResourceModule(), MAKEINTRESOURCEW(id)));
    } catch (const std::bad_alloc &) {
        AfxMessageBox(L"Out of memory.");
        icons.clear();
        return FALSE;
    }
    return TRUE;
}

BOOL CSystemTray::AddToNotificationArea(LPCWSTR tooltip)
{
    if (!GetSafeHwnd())
        CreateEx(0, AfxRegisterWndClass(0), L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr);

    m_notifyData.cbSize = sizeof m_notifyData;
    m_notifyData.hWnd = GetSafeHwnd();
    m_notifyData.uID = OrventoResource::MainMenu;
    m_notifyData.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    m_notifyData.uCallbackMessage = IconNotifyMessage;
    m_notifyData.hIcon = m_stoppedIcon;
    copyTip(m_notifyData.szTip, tooltip);

    m_iconAdded = Shell_NotifyIconW(NIM_ADD, &m_notifyData);
    return m_iconAdded;
}

BOOL CSystemTray::InitDefaultMenuItem()
{
    if (m_defaultMenuItem == 0 && m_defaultByPosition == TRUE)
        return TRUE;

    m_defaultMenuItem = 0;
    m_defaultByPosition = TRUE;
    CMenu menu;
    HMENU popup = LoadTrayPopup(menu);
    if (!popup)
        return FALSE;
    SetMenuDefaultItem(popup, m_defaultMenuItem, m_defaultByPosition);
    menu.DestroyMenu();
    return TRUE;
}

HMENU CSystemTray::LoadTrayPopup(CMenu &menu) const
{
    if (!menu.Attach(LoadMenuW(OrventoResourceModule(), MAKEINTRESOURCEW(m_notifyData.uID))))
        return nullptr;
    return GetSubMenu(menu.GetSafeHmenu(), 0);
}

BOOL CSystemTray::EndIconAnimation()
{
    BOOL killed = 0;
    if (m_animationTimer != 0)
        killed = KillTimer(m_animationTimer);
    m_animationTimer = 0;

    if (m_iconBeforeAnimation && m_iconAdded) {
        m_notifyData.hIcon = m_iconBeforeAnimation;
        m_notifyData.uFlags = NIF_ICON;
        Shell_NotifyIconW(NIM_MODIFY, &m_notifyData);
    }
    m_iconBeforeAnimation = nullptr;
    return killed;
}

BOOL CSystemTray::StartIconAnimation()
{
    EndIconAnimation();
    m_animationFrame = 0;
    m_iconBeforeAnimation = m_iconAdded ? m_notifyData.hIcon : nullptr;
    m_animationTimer = SetTimer(AnimationTimerId, AnimationPeriod, nullptr);
    return m_animationTimer != 0;
}

void CSystemTray::OnTimer(UINT_PTR)
{
    NextAnimationFrame();
}

BOOL CSystemTray::NextAnimationFrame()
{
    if (!m_currentAnimation || m_currentAnimation->empty())
        return FALSE;
    ++m_animationFrame;
    if (m_animationFrame >= int(m_currentAnimation->size()))
        m_animationFrame = 0;
    if (!m_iconAdded)
        return FALSE;
    m_notifyData.hIcon = (*m_currentAnimation)[size_t(m_animationFrame)];
    m_notifyData.uFlags = NIF_ICON;
    return Shell_NotifyIconW(NIM_MODIFY, &m_notifyData);
}

BOOL CSystemTray::ChangeIcon(HICON icon)
{
    if (!m_iconAdded)
        return FALSE;
    m_notifyData.hIcon = icon;
    m_notifyData.uFlags = NIF_ICON;
    return Shell_NotifyIconW(NIM_MODIFY, &m_notifyData);
}

BOOL CSystemTray::ShowStateIcon(MonitorState state)
{
    EndIconAnimation();
    m_currentAnimation = nullptr;
    switch (state) {
    case StateStopped:
        return ChangeIcon(m_stoppedIcon);
    case StateStarting:
        m_currentAnimation = &m_animationIcons;
        return StartIconAnimation();
    case StateStarted:
        return ChangeIcon(m_startedIcon);
    case StateError:
        return ChangeIcon(m_errorIcon);
    default:
        return FALSE;
    }
}

void CSystemTray::ChangeTooltip(LPCWSTR text)
{
    if (!m_iconAdded)
        return;
    m_notifyData.uFlags = NIF_TIP;
    copyTip(m_notifyData.szTip, text);
    Shell_NotifyIconW(NIM_MODIFY, &m_notifyData);
}

LRESULT CSystemTray::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == m_notifyData.uCallbackMessage)
        return OnIconNotify(wParam, lParam);
    return CWnd::WindowProc(message, wParam, lParam);
}

LRESULT CSystemTray::OnIconNotify(WPARAM wParam, LPARAM lParam)
{
    if (wParam != m_notifyData.uID)
        return 0;

    CWinThread *thread = AfxGetThread();
    CWnd *target = thread ? thread->GetMainWnd() : nullptr;
    if (!target)
        return 0;

    switch (LOWORD(lParam)) {
    case WM_RBUTTONUP: {
        CMenu menu;
        HMENU popup = LoadTrayPopup(menu);
        if (!popup)
            return 0;
        SetMenuDefaultItem(popup, m_defaultMenuItem, m_defaultByPosition);
        POINT cursor;
        GetCursorPos(&cursor);
        target->SetForegroundWindow();
        TrackPopupMenu(popup, 0, cursor.x, cursor.y, 0, target->GetSafeHwnd(), nullptr);
        target->PostMessage(WM_NULL, 0, 0);
        menu.DestroyMenu();
        return 1;
    }
    case WM_LBUTTONDBLCLK: {
        target->SetForegroundWindow();
        CMenu menu;
        HMENU popup = LoadTrayPopup(menu);
        if (!popup)
            return 0;
        const UINT command = GetMenuItemID(popup, int(m_defaultMenuItem));
        target->SendMessage(WM_COMMAND, WPARAM(command), 0);
        menu.DestroyMenu();
        return 1;
    }
    default:
        return 1;
    }
}

void CSystemTray::OnDestroy()
{
    if (m_iconAdded) {
        m_notifyData.uFlags = 0;
        Shell_NotifyIconW(NIM_DELETE, &m_notifyData);
        m_iconAdded = FALSE;
    }

    // The handles are cleared as they are released: a later WM_DESTROY of the
    // window runs this again.
    for (HICON *icon : {&m_startedIcon, &m_stoppedIcon, &m_errorIcon}) {
        DestroyIcon(*icon);
        *icon = nullptr;
    }
    m_currentAnimation = nullptr;
    for (HICON icon : m_animationIcons)
        DestroyIcon(icon);
    m_animationIcons.clear();

    CWnd::OnDestroy();
}
