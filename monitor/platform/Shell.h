#pragma once

// The shell calls of the tray icon, over Qt Widgets: the notification-area
// icon (Shell_NotifyIconW over QSystemTrayIcon), the program's icon and menu
// resources (LoadIconW, LoadMenuW) and popup menus (over QMenu).
//
// The notification area is the desktop's XEmbed system tray: an add fails
// while no tray host runs, as it does on Windows before the taskbar exists.
// The icon's mouse events reach the window named in the notification data
// as its callback message (posted), with the icon's id in wParam and the
// mouse message in lParam: a right click gives WM_RBUTTONUP, a left click
// WM_LBUTTONUP, a left double-click WM_LBUTTONDBLCLK.

#include "Win32.h"

#include <QIcon>
#include <QImage>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

class QMenu;

// ---- Notification-area icon ----------------------------------------------
#define NIM_ADD 0x00000000
#define NIM_MODIFY 0x00000001
#define NIM_DELETE 0x00000002

#define NIF_MESSAGE 0x00000001
#define NIF_ICON 0x00000002
#define NIF_TIP 0x00000004

struct GUID
{
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
};

struct NOTIFYICONDATAW
{
    DWORD cbSize;
    HWND hWnd;
    UINT uID;
    UINT uFlags;
    UINT uCallbackMessage;
    HICON hIcon;
    WCHAR szTip[128];
    DWORD dwState;
    DWORD dwStateMask;
    WCHAR szInfo[256];
    UINT uTimeout;
    WCHAR szInfoTitle[64];
    DWORD dwInfoFlags;
    GUID guidItem;
    HICON hBalloonIcon;
};
typedef NOTIFYICONDATAW *PNOTIFYICONDATAW;

// The icon is named by hWnd and uID. NIM_ADD fails when that icon is there
// already or no notification area runs; NIM_MODIFY and NIM_DELETE fail for
// an icon that is not there. Only the members that uFlags names are taken.
BOOL Shell_NotifyIconW(DWORD dwMessage, PNOTIFYICONDATAW lpData);

// ---- Resources ---------------------------------------------------------------
#define MAKEINTRESOURCEW(i) (reinterpret_cast<LPWSTR>(static_cast<UINT_PTR>(WORD(i))))
#define IS_INTRESOURCE(r) ((reinterpret_cast<UINT_PTR>(r) >> 16) == 0)

// What a program's resource script holds, here as code: pictures drawn on
// demand and menu templates. The handle (HINSTANCE) of such a module is made
// by ResourceModuleHandle; the loads below find nothing in any other module.
struct MenuTemplateItem
{
    enum Kind { Command, Separator, Popup };
    Kind kind;
    UINT id;            // the command; 0 for a separator or a popup
    const wchar_t *text;
    std::vector<MenuTemplateItem> items; // a popup's items
};

// A dialog template: positions and sizes in dialog units of the template's
// font (a quarter of its average character width across, an eighth of its
// height down).
struct DialogTemplateItem
{
    enum Kind { GroupBox, Edit, PushButton, DefPushButton, AutoCheckBox, Text, Icon };
    Kind kind;
    int id;             // -1 for a control that nobody addresses
    const wchar_t *text; // the icon's resource number for an Icon
    short x, y, cx, cy;
    DWORD style;        // the styles beyond the control's kind
};
struct DialogTemplate
{
    const wchar_t *caption;
    short cx, cy;
    const wchar_t *fontName;
    int pointSize;
    DWORD style;
    std::vector<DialogTemplateItem> items; // template order, also the tab order
};

struct ResourceModule
{
    std::map<UINT, std::function<QImage()>> icons;
    std::map<UINT, std::vector<MenuTemplateItem>> menus;
    std::map<UINT, DialogTemplate> dialogs;
};

HINSTANCE ResourceModuleHandle(const ResourceModule &module);

// Null when the module has no such icon.
HICON LoadIconW(HINSTANCE hInstance, LPCWSTR lpIconName);
BOOL DestroyIcon(HICON hIcon);
// Null when the module has no such dialog template.
const DialogTemplate *FindDialogTemplate(HINSTANCE hInstance, UINT nIDTemplate);
// For the layer's tests and for drawing: the icon's resource number and its
// picture.
UINT IconResourceId(HICON hIcon);
QIcon IconPicture(HICON hIcon);

// ---- Menus ---------------------------------------------------------------
#define MF_BYCOMMAND 0x00000000
#define MF_BYPOSITION 0x00000400
#define TPM_LEFTALIGN 0x0000
#define TPM_LEFTBUTTON 0x0000

// The top level of a loaded menu is a bar (never shown); its popups are
// QMenus.
HMENU LoadMenuW(HINSTANCE hInstance, LPCWSTR lpMenuName);
BOOL DestroyMenu(HMENU hMenu);
HMENU GetSubMenu(HMENU hMenu, int nPos);
// The default item shows in bold.
BOOL SetMenuDefaultItem(HMENU hMenu, UINT uItem, UINT fByPos);
// The command at the position; 0 for a separator, (UINT)-1 for a popup or a
// position that holds no item.
UINT GetMenuItemID(HMENU hMenu, int nPos);
// Shows the popup at x, y and waits until it closes; a chosen command is
// posted to hWnd as WM_COMMAND with the command in wParam and 0 in lParam.
BOOL TrackPopupMenu(HMENU hMenu, UINT uFlags, int x, int y, int nReserved, HWND hWnd, const RECT *prcRect);
// The popup as it is shown, for tests.
QMenu *MenuWidget(HMENU hMenu);

BOOL GetCursorPos(POINT *lpPoint);

// Holds a loaded menu and destroys it with itself.
class CMenu
{
public:
    CMenu() = default;
    ~CMenu() { DestroyMenu(); }
    CMenu(const CMenu &) = delete;
    CMenu &operator=(const CMenu &) = delete;

    BOOL Attach(HMENU hMenu);
    HMENU Detach();
    BOOL DestroyMenu();
    HMENU GetSafeHmenu() const { return m_hMenu; }

    HMENU m_hMenu = nullptr;
};

// ---- Recorder of shell calls, for tests -----------------------------------
// Keeps every Shell_NotifyIconW call, with the members it passed and its
// result, and every TrackPopupMenu, while recording is on. The calls still
// reach the real notification area and menus.
namespace ShellRecorder {
struct NotifyCall
{
    DWORD message;
    DWORD cbSize;
    HWND hWnd;
    UINT uID;
    UINT uFlags;
    UINT uCallbackMessage;
    UINT iconId;        // IconResourceId of hIcon, 0 for none
    std::wstring tip;
    BOOL result;
    std::chrono::steady_clock::time_point at;
};
struct PopupCall
{
    UINT uFlags;
    int x;
    int y;
    HWND owner;
    UINT defaultItem;   // the command of the popup's default item, 0 for none
};
void start();
void stop();
std::vector<NotifyCall> notifyCalls();
std::vector<PopupCall> popupCalls();
// Called with the popup's widget once it is shown (inside TrackPopupMenu).
void onPopupShown(std::function<void(QMenu *)> handler);
} // namespace ShellRecorder
