#include "Shell.h"

#include <QAction>
#include <QCursor>
#include <QFont>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <memory>
#include <set>
#include <utility>

struct HICON__
{
    UINT resourceId;
    QIcon picture;
};

struct HMENU__
{
    struct Item
    {
        MenuTemplateItem::Kind kind;
        UINT id;
        QAction *action; // null at the top level
        HMENU popup;     // for a popup item
    };
    // Null for the top level, which is a bar that is never shown.
    std::unique_ptr<QMenu> widget;
    std::vector<Item> items;
};

namespace {

struct Recording
{
    bool on = false;
    std::vector<ShellRecorder::NotifyCall> notifyCalls;
    std::vector<ShellRecorder::PopupCall> popupCalls;
    std::function<void(QMenu *)> popupShown;
};

Recording &recording()
{
    static Recording r;
    return r;
}

std::set<HINSTANCE> &resourceModules()
{
    static std::set<HINSTANCE> modules;
    return modules;
}

const ResourceModule *moduleOf(HINSTANCE hInstance)
{
    if (!resourceModules().count(hInstance))
        return nullptr;
    return reinterpret_cast<const ResourceModule *>(hInstance);
}

// The resource of that number in one of the module's tables; null when the
// module or the resource is not there.
template <typename Value>
const Value *findResource(const std::map<UINT, Value> ResourceModule::*table, HINSTANCE hInstance,
                          LPCWSTR name, UINT *number)
{
    const ResourceModule *module = moduleOf(hInstance);
    if (!module || !name || !IS_INTRESOURCE(name))
        return nullptr;
    *number = UINT(reinterpret_cast<UINT_PTR>(name));
    const auto found = (module->*table).find(*number);
    return found == (module->*table).end() ? nullptr : &found->second;
}

// ---- Notification area ----

struct TrayKey
{
    HWND window;
    UINT id;
    bool operator<(const TrayKey &other) const
    {
        return window != other.window ? window < other.window : id < other.id;
    }
};

struct TrayEntry
{
    std::unique_ptr<QSystemTrayIcon> icon;
    UINT callbackMessage = 0;
    bool notifies = false;
};

std::map<TrayKey, TrayEntry> &trayIcons()
{
    static std::map<TrayKey, TrayEntry> icons;
    return icons;
}

UINT mouseMessage(QSystemTrayIcon::ActivationReason reason)
{
    switch (reason) {
    case QSystemTrayIcon::Context: return WM_RBUTTONUP;
    case QSystemTrayIcon::DoubleClick: return WM_LBUTTONDBLCLK;
    case QSystemTrayIcon::Trigger: return WM_LBUTTONUP;
    case QSystemTrayIcon::MiddleClick: return 0x0208; // WM_MBUTTONUP
    default: return WM_NULL;
    }
}

void apply(TrayEntry &entry, const NOTIFYICONDATAW &data)
{
    if (data.uFlags & NIF_MESSAGE) {
        entry.callbackMessage = data.uCallbackMessage;
        entry.notifies = true;
    }
    if (data.uFlags & NIF_ICON)
        entry.icon->setIcon(IconPicture(data.hIcon));
    if (data.uFlags & NIF_TIP)
        entry.icon->setToolTip(QString::fromWCharArray(data.szTip, int(wcsnlen(data.szTip, 128))));
}

BOOL notify(DWORD message, const NOTIFYICONDATAW &data)
{
    auto &icons = trayIcons();
    const TrayKey key{data.hWnd, data.uID};
    auto found = icons.find(key);
    switch (message) {
    case NIM_ADD: {
        if (found != icons.end() || !QSystemTrayIcon::isSystemTrayAvailable())
            return FALSE;
        TrayEntry &entry = icons[key];
        entry.icon = std::make_unique<QSystemTrayIcon>();
        apply(entry, data);
        QObject::connect(entry.icon.get(), &QSystemTrayIcon::activated, entry.icon.get(),
                         [key](QSystemTrayIcon::ActivationReason reason) {
                             auto at = trayIcons().find(key);
                             if (at == trayIcons().end() || !at->second.notifies)
                                 return;
                             PostMessageW(key.window, at->second.callbackMessage, WPARAM(key.id),
                                          LPARAM(mouseMessage(reason)));
                         });
        entry.icon->show();
        return TRUE;
    }
    case NIM_MODIFY:
        if (found == icons.end())
            return FALSE;
        apply(found->second, data);
        return TRUE;
    case NIM_DELETE:
        if (found == icons.end())
            return FALSE;
        found->second.icon->hide();
        icons.erase(found);
        return TRUE;
    default:
        return FALSE;
    }
}

// ---- Menus ----

HMENU buildMenu(const std::vector<MenuTemplateItem> &items, QMenu *widget)
{
    HMENU menu = new HMENU__;
    menu->widget.reset(widget);
    for (const MenuTemplateItem &item : items) {
        HMENU__::Item built{item.kind, item.id, nullptr, nullptr};
        switch (item.kind) {
        case MenuTemplateItem::Command:
            if (widget) {
                built.action = widget->addAction(QString::fromWCharArray(item.text));
                built.action->setData(item.id);
            }
            break;
        case MenuTemplateItem::Separator:
            if (widget)
                built.action = widget->addSeparator();
            break;
        case MenuTemplateItem::Popup: {
            auto *popup = new QMenu(QString::fromWCharArray(item.text));
            built.popup = buildMenu(item.items, popup);
            if (widget)
                built.action = widget->addMenu(popup);
            break;
        }
        }
        menu->items.push_back(built);
    }
    return menu;
}

const HMENU__::Item *itemAt(HMENU menu, int position)
{
    if (!menu || position < 0 || size_t(position) >= menu->items.size())
        return nullptr;
    return &menu->items[size_t(position)];
}

UINT defaultCommand(HMENU menu)
{
    if (!menu->widget || !menu->widget->defaultAction())
        return 0;
    return menu->widget->defaultAction()->data().toUInt();
}

} // namespace

BOOL Shell_NotifyIconW(DWORD dwMessage, PNOTIFYICONDATAW lpData)
{
    if (!lpData)
        return FALSE;
    const BOOL result = notify(dwMessage, *lpData);
    Recording &r = recording();
    if (r.on) {
        r.notifyCalls.push_back({dwMessage, lpData->cbSize, lpData->hWnd, lpData->uID,
                                 lpData->uFlags, lpData->uCallbackMessage,
                                 IconResourceId(lpData->hIcon),
                                 std::wstring(lpData->szTip, wcsnlen(lpData->szTip, 128)), result,
                                 std::chrono::steady_clock::now()});
    }
    return result;
}

const DialogTemplate *FindDialogTemplate(HINSTANCE hInstance, UINT nIDTemplate)
{
    UINT number = 0;
    return findResource(&ResourceModule::dialogs, hInstance, MAKEINTRESOURCEW(nIDTemplate), &number);
}

HINSTANCE ResourceModuleHandle(const ResourceModule &module)
{
    HINSTANCE handle = reinterpret_cast<HINSTANCE>(const_cast<ResourceModule *>(&module));
    resourceModules().insert(handle);
    return handle;
}

HICON LoadIconW(HINSTANCE hInstance, LPCWSTR lpIconName)
{
    UINT number = 0;
    const auto *picture = findResource(&ResourceModule::icons, hInstance, lpIconName, &number);
    return picture ? new HICON__{number, QIcon(QPixmap::fromImage((*picture)()))} : nullptr;
}

BOOL DestroyIcon(HICON hIcon)
{
    if (!hIcon)
        return FALSE;
    delete hIcon;
    return TRUE;
}

UINT IconResourceId(HICON hIcon)
{
    return hIcon ? hIcon->resourceId : 0;
}

QIcon IconPicture(HICON hIcon)
{
    return hIcon ? hIcon->picture : QIcon();
}

HMENU LoadMenuW(HINSTANCE hInstance, LPCWSTR lpMenuName)
{
    UINT number = 0;
    const auto *items = findResource(&ResourceModule::menus, hInstance, lpMenuName, &number);
    return items ? buildMenu(*items, nullptr) : nullptr;
}

BOOL DestroyMenu(HMENU hMenu)
{
    if (!hMenu)
        return FALSE;
    for (const HMENU__::Item &item : hMenu->items) {
        if (item.popup) {
            // The popup's widget is owned by its own handle, not by the parent.
            if (hMenu->widget && item.action)
                hMenu->widget->removeAction(item.action);
            DestroyMenu(item.popup);
        }
    }
    delete hMenu;
    return TRUE;
}

HMENU GetSubMenu(HMENU hMenu, int nPos)
{
    const HMENU__::Item *item = itemAt(hMenu, nPos);
    return item ? item->popup : nullptr;
}

BOOL SetMenuDefaultItem(HMENU hMenu, UINT uItem, UINT fByPos)
{
    if (!hMenu || !hMenu->widget)
        return FALSE;
    const HMENU__::Item *chosen = nullptr;
    if (uItem == UINT(-1)) {
        chosen = nullptr;
    } else if (fByPos) {
        chosen = itemAt(hMenu, int(uItem));
        if (!chosen)
            return FALSE;
    } else {
        for (const HMENU__::Item &item : hMenu->items)
            if (item.kind == MenuTemplateItem::Command && item.id == uItem)
                chosen = &item;
        if (!chosen)
            return FALSE;
    }
    for (const HMENU__::Item &item : hMenu->items) {
        if (!item.action)
            continue;
        QFont font = item.action->font();
        font.setBold(&item == chosen);
        item.action->setFont(font);
    }
    hMenu->widget->setDefaultAction(chosen ? chosen->action : nullptr);
    return TRUE;
}

UINT GetMenuItemID(HMENU hMenu, int nPos)
{
    const HMENU__::Item *item = itemAt(hMenu, nPos);
    if (!item || item->kind == MenuTemplateItem::Popup)
        return UINT(-1);
    return item->kind == MenuTemplateItem::Separator ? 0 : item->id;
}

BOOL TrackPopupMenu(HMENU hMenu, UINT uFlags, int x, int y, int nReserved, HWND hWnd, const RECT *prcRect)
{
    (void)nReserved;
    (void)prcRect;
    if (!hMenu || !hMenu->widget)
        return FALSE;
    QMenu *widget = hMenu->widget.get();
    Recording &r = recording();
    if (r.on)
        r.popupCalls.push_back({uFlags, x, y, hWnd, defaultCommand(hMenu)});
    QMetaObject::Connection shown;
    if (r.on && r.popupShown) {
        auto handler = r.popupShown;
        shown = QObject::connect(widget, &QMenu::aboutToShow, widget,
                                 [widget, handler]() {
                                     // After the popup is on the screen.
                                     QMetaObject::invokeMethod(widget, [widget, handler]() { handler(widget); },
                                                               Qt::QueuedConnection);
                                 });
    }
    QAction *chosen = widget->exec(QPoint(x, y));
    QObject::disconnect(shown);
    if (chosen && !chosen->menu() && !chosen->isSeparator())
        PostMessageW(hWnd, WM_COMMAND, WPARAM(chosen->data().toUInt()), 0);
    return TRUE;
}

QMenu *MenuWidget(HMENU hMenu)
{
    return hMenu ? hMenu->widget.get() : nullptr;
}

BOOL GetCursorPos(POINT *lpPoint)
{
    if (!lpPoint)
        return FALSE;
    const QPoint at = QCursor::pos();
    lpPoint->x = at.x();
    lpPoint->y = at.y();
    return TRUE;
}

BOOL CMenu::Attach(HMENU hMenu)
{
    if (m_hMenu || !hMenu)
        return FALSE;
    m_hMenu = hMenu;
    return TRUE;
}

HMENU CMenu::Detach()
{
    HMENU menu = m_hMenu;
    m_hMenu = nullptr;
    return menu;
}

BOOL CMenu::DestroyMenu()
{
    if (!m_hMenu)
        return FALSE;
    const BOOL destroyed = ::DestroyMenu(m_hMenu);
    m_hMenu = nullptr;
    return destroyed;
}

namespace ShellRecorder {

void start()
{
    Recording &r = recording();
    r.on = true;
    r.notifyCalls.clear();
    r.popupCalls.clear();
}

void stop()
{
    recording() = Recording();
}

std::vector<NotifyCall> notifyCalls()
{
    return recording().notifyCalls;
}

std::vector<PopupCall> popupCalls()
{
    return recording().popupCalls;
}

void onPopupShown(std::function<void(QMenu *)> handler)
{
    recording().popupShown = std::move(handler);
}

} // namespace ShellRecorder
