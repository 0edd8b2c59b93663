// The tray icon call by call through the shell recorder, with a real
// notification area (trayer) on the test's own X server; its pictures; its
// menu and double-click; the icon docking and its menu driven by real mouse
// clicks (xdotool).
#include "CSystemTray.h"
#include "OrventoResources.h"
#include "TrayTestFrame.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QProcess>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QWidget>
#include <QtTest>

#include "TrayHost.h"

#include <X11/Xlib.h>

#include <chrono>
#include <memory>
#include <vector>

using Clock = std::chrono::steady_clock;
using Calls = std::vector<ShellRecorder::NotifyCall>;

namespace {

// The tray with its fields in view.
class TestTray : public CSystemTray
{
public:
    using CSystemTray::m_animationTimer;
    using CSystemTray::m_iconAdded;
};

// (flags, picture) of the modify calls.
using Modifies = QVector<QPair<UINT, UINT>>;
// (message, wParam) as the main window receives them.
using Messages = QVector<QPair<UINT, WPARAM>>;

Modifies modifies(const Calls &calls)
{
    Modifies found;
    for (const auto &call : calls) {
        if (call.message == NIM_MODIFY)
            found.append({call.uFlags, call.iconId});
    }
    return found;
}

QPair<UINT, UINT> icon(UINT id)
{
    return {NIF_ICON, id};
}

qint64 msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// The icon's own window, as Qt embeds it in the notification area.
QWidget *trayIconWidget()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (qstrcmp(widget->metaObject()->className(), "QSystemTrayIconSys") == 0)
            return widget;
    }
    return nullptr;
}

Window parentOf(WId window);

// The icon's window once the notification area has embedded it. Qt may make
// it anew when the area appears, so it is looked up each time.
QWidget *dockedWidget()
{
    QWidget *widget = trayIconWidget();
    return widget && widget->isVisible() && parentOf(widget->winId()) != 0 ? widget : nullptr;
}

// Whether the docked icon's pixels on the screen hold the colour.
bool shows(QRgb colour)
{
    QWidget *widget = dockedWidget();
    if (!widget)
        return false;
    const QImage image = QGuiApplication::primaryScreen()->grabWindow(widget->winId()).toImage();
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if ((image.pixel(x, y) & 0xFFFFFFu) == (colour & 0xFFFFFFu))
                return true;
        }
    }
    return false;
}

Window parentOf(WId window)
{
    Display *display = XOpenDisplay(nullptr);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    XQueryTree(display, Window(window), &root, &parent, &children, &count);
    if (children)
        XFree(children);
    const Window result = parent == root ? 0 : parent;
    XCloseDisplay(display);
    return result;
}

} // namespace

class SystemTrayTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void cleanupTestCase();

    void lateNotificationArea();
    void addToNotificationArea();
    void stateIcons_data();
    void stateIcons();
    void animation();
    void tooltip_data();
    void tooltip();
    void iconNotify_data();
    void iconNotify();
    void popupMenu_data();
    void popupMenu();
    void destroy();
    void pictures_data();
    void pictures();
    void dockedIconByMouse();

private:
    void startTrayHost();
    // Waits until everything posted to the frame so far has arrived.
    void flushPosted();
    bool commandArrived(UINT command) const;
    // Adds the tray and clears the record of the add.
    void added(TestTray &tray);

    TrayTestApp m_app;
    std::unique_ptr<TrayTestFrame> m_frame;
    QProcess m_trayHost;
};

void SystemTrayTest::init()
{
    m_frame = std::make_unique<TrayTestFrame>();
    m_frame->messages.clear(); // its WM_CREATE
    m_app.m_pMainWnd = m_frame.get();
    ShellRecorder::start();
}

void SystemTrayTest::cleanup()
{
    ShellRecorder::stop();
    m_app.m_pMainWnd = nullptr;
    m_frame.reset();
}

void SystemTrayTest::cleanupTestCase()
{
    m_trayHost.kill();
    m_trayHost.waitForFinished();
}

void SystemTrayTest::startTrayHost()
{
    if (m_trayHost.state() != QProcess::NotRunning)
        return;
    QVERIFY(::startTrayHost(m_trayHost));
    QVERIFY2(QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 90000),
             "the tray host took no notification area");
}

void SystemTrayTest::flushPosted()
{
    const UINT marker = WM_USER + 99;
    QVERIFY(PostMessageW(m_frame->GetSafeHwnd(), marker, 0, 0));
    auto &messages = m_frame->messages;
    QVERIFY(QTest::qWaitFor([&] { return !messages.empty() && messages.back().first == marker; }, 60000));
    messages.pop_back();
}

bool SystemTrayTest::commandArrived(UINT command) const
{
    for (const auto &message : m_frame->messages) {
        if (message.first == WM_COMMAND && message.second == command)
            return true;
    }
    return false;
}

void SystemTrayTest::added(TestTray &tray)
{
    startTrayHost();
    QVERIFY(tray.AddToNotificationArea(L"Pavilo Monitor"));
    ShellRecorder::start();
}

void SystemTrayTest::lateNotificationArea()
{
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    TestTray tray;
    QVERIFY(!tray.AddToNotificationArea(L"Pavilo Monitor"));
    const HWND window = tray.GetSafeHwnd();
    QVERIFY(window);
    QVERIFY(!tray.m_iconAdded);
    // Pictures and tips are skipped while the icon is not there; the
    // animation keeps its timer on the window and shows nothing for two
    // periods and more.
    QVERIFY(!tray.ShowStateIcon(2));
    tray.ChangeTooltip(L"Started");
    QVERIFY(tray.ShowStateIcon(1));
    QVERIFY(tray.m_animationTimer != 0);
    QTest::qWait(1200);
    // Tried again, as the frame does on its ticks: the same window.
    QVERIFY(!tray.AddToNotificationArea(L"Pavilo Monitor"));
    QCOMPARE(tray.GetSafeHwnd(), window);

    Calls calls = ShellRecorder::notifyCalls();
    QCOMPARE(int(calls.size()), 2);
    for (const auto &call : calls) {
        QCOMPARE(call.message, DWORD(NIM_ADD));
        QCOMPARE(call.result, FALSE);
    }

    // The notification area comes up: the next try adds the Stopped picture,
    // which stays until the animation shows its next one.
    startTrayHost();
    QVERIFY(tray.AddToNotificationArea(L"Pavilo Monitor"));
    QCOMPARE(tray.GetSafeHwnd(), window);
    QVERIFY(tray.m_iconAdded);
    calls = ShellRecorder::notifyCalls();
    QCOMPARE(int(calls.size()), 3);
    QCOMPARE(calls.back().result, TRUE);
    QCOMPARE(calls.back().iconId, UINT(311));
    QCOMPARE(QString::fromStdWString(calls.back().tip), QStringLiteral("Pavilo Monitor"));
    QVERIFY(QTest::qWaitFor([] { return ShellRecorder::notifyCalls().size() >= 4; }, 60000));
    const auto next = ShellRecorder::notifyCalls()[3];
    QCOMPARE(next.message, DWORD(NIM_MODIFY));
    QCOMPARE(next.uFlags, UINT(NIF_ICON));
    QVERIFY(next.iconId == 312 || next.iconId == 313);

    // No picture was there when the animation started: nothing to put back.
    ShellRecorder::start();
    QVERIFY(tray.ShowStateIcon(2));
    QCOMPARE(modifies(ShellRecorder::notifyCalls()), Modifies{icon(310)});
    tray.OnDestroy();
}

void SystemTrayTest::addToNotificationArea()
{
    startTrayHost();
    TestTray tray;
    QVERIFY(!tray.GetSafeHwnd());
    QVERIFY(tray.AddToNotificationArea(L"Pavilo Monitor"));
    QVERIFY(tray.InitDefaultMenuItem());

    const Calls calls = ShellRecorder::notifyCalls();
    QCOMPARE(int(calls.size()), 1);
    const auto &add = calls[0];
    QCOMPARE(add.message, DWORD(NIM_ADD));
    QCOMPARE(add.cbSize, DWORD(sizeof(NOTIFYICONDATAW)));
    QVERIFY(add.hWnd);
    QCOMPARE(add.hWnd, tray.GetSafeHwnd());
    QVERIFY(add.hWnd != m_frame->GetSafeHwnd());
    QCOMPARE(add.uID, UINT(128));
    QCOMPARE(add.uFlags, UINT(NIF_MESSAGE | NIF_ICON | NIF_TIP));
    QCOMPARE(add.uCallbackMessage, UINT(WM_USER + 10));
    QCOMPARE(add.iconId, UINT(311));
    QCOMPARE(QString::fromStdWString(add.tip), QStringLiteral("Pavilo Monitor"));
    QCOMPARE(add.result, TRUE);
    tray.OnDestroy();
}

void SystemTrayTest::stateIcons_data()
{
    QTest::addColumn<QVector<int>>("states");
    QTest::addColumn<Modifies>("expected");
    QTest::addColumn<bool>("lastResult");

    QTest::newRow("Stopped") << QVector<int>{0} << Modifies{icon(311)} << true;
    QTest::newRow("Started") << QVector<int>{2} << Modifies{icon(310)} << true;
    QTest::newRow("ERROR") << QVector<int>{3} << Modifies{icon(314)} << true;
    // Its pictures come with the timer.
    QTest::newRow("Starting...") << QVector<int>{1} << Modifies{} << true;
    // The picture from before the animation is put back first.
    QTest::newRow("Starting... then Started") << QVector<int>{1, 2} << Modifies{icon(311), icon(310)} << true;
    QTest::newRow("Started, Starting..., ERROR")
        << QVector<int>{2, 1, 3} << Modifies{icon(310), icon(310), icon(314)} << true;
    QTest::newRow("a state outside 0 to 3 ends the animation")
        << QVector<int>{1, 7} << Modifies{icon(311)} << false;
    QTest::newRow("a state outside 0 to 3") << QVector<int>{2, -1} << Modifies{icon(310)} << false;
}

void SystemTrayTest::stateIcons()
{
    QFETCH(QVector<int>, states);
    QFETCH(Modifies, expected);
    QFETCH(bool, lastResult);

    TestTray tray;
    added(tray);
    BOOL result = FALSE;
    for (int state : states)
        result = tray.ShowStateIcon(state);
    QCOMPARE(modifies(ShellRecorder::notifyCalls()), expected);
    QCOMPARE(bool(result), lastResult);
    QCOMPARE(tray.m_animationTimer != 0, states.back() == 1);
    tray.OnDestroy();
}

void SystemTrayTest::animation()
{
    TestTray tray;
    added(tray);
    const Clock::time_point start = Clock::now();
    QVERIFY(tray.ShowStateIcon(1));
    QVERIFY(QTest::qWaitFor([] { return ShellRecorder::notifyCalls().size() >= 4; }, 60000));
    Calls calls = ShellRecorder::notifyCalls();
    QCOMPARE(modifies(calls).mid(0, 4), (Modifies{icon(313), icon(312), icon(313), icon(312)}));
    // Every 500 ms (timers may come a little early), from the start on.
    QVERIFY2(msBetween(start, calls[0].at) >= 450, qPrintable(QString::number(msBetween(start, calls[0].at))));
    for (int i = 1; i < 4; ++i)
        QVERIFY(msBetween(calls[size_t(i - 1)].at, calls[size_t(i)].at) >= 450);

    // Started: the Stopped picture from before, then Started, and no more
    // animation pictures over three periods.
    ShellRecorder::start();
    QVERIFY(tray.ShowStateIcon(2));
    QTest::qWait(1500);
    QCOMPARE(modifies(ShellRecorder::notifyCalls()), (Modifies{icon(311), icon(310)}));
    tray.OnDestroy();
}

void SystemTrayTest::tooltip_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("tip");
    QTest::newRow("state text") << "Starting..." << "Starting...";
    QTest::newRow("127 characters") << QString(127, 'a') << QString(127, 'a');
    QTest::newRow("longer, cut to 127") << QString(126, 'b') + "cd" << QString(126, 'b') + "c";
    QTest::newRow("empty") << "" << "";
}

void SystemTrayTest::tooltip()
{
    QFETCH(QString, text);
    QFETCH(QString, tip);

    TestTray tray;
    added(tray);
    tray.ChangeTooltip(text.toStdWString().c_str());
    const Calls calls = ShellRecorder::notifyCalls();
    QCOMPARE(int(calls.size()), 1);
    QCOMPARE(calls[0].message, DWORD(NIM_MODIFY));
    QCOMPARE(calls[0].uFlags, UINT(NIF_TIP));
    QCOMPARE(QString::fromStdWString(calls[0].tip), tip);
    QCOMPARE(calls[0].result, TRUE);
    tray.OnDestroy();
}

void SystemTrayTest::iconNotify_data()
{
    QTest::addColumn<WPARAM>("id");
    QTest::addColumn<LPARAM>("mouse");
    QTest::addColumn<LRESULT>("result");
    QTest::addColumn<QVector<UINT>>("commands");

    QTest::newRow("another icon's right button") << WPARAM(127) << LPARAM(WM_RBUTTONUP) << LRESULT(0) << QVector<UINT>{};
    QTest::newRow("another icon's double-click") << WPARAM(127) << LPARAM(WM_LBUTTONDBLCLK) << LRESULT(0) << QVector<UINT>{};
    QTest::newRow("left click") << WPARAM(128) << LPARAM(WM_LBUTTONUP) << LRESULT(1) << QVector<UINT>{};
    QTest::newRow("left button down") << WPARAM(128) << LPARAM(WM_LBUTTONDOWN) << LRESULT(1) << QVector<UINT>{};
    QTest::newRow("right button down") << WPARAM(128) << LPARAM(WM_RBUTTONDOWN) << LRESULT(1) << QVector<UINT>{};
    QTest::newRow("mouse move") << WPARAM(128) << LPARAM(WM_MOUSEMOVE) << LRESULT(1) << QVector<UINT>{};
    // The default item, run before the notice returns.
    QTest::newRow("double-click") << WPARAM(128) << LPARAM(WM_LBUTTONDBLCLK) << LRESULT(1) << QVector<UINT>{32772};
}

void SystemTrayTest::iconNotify()
{
    QFETCH(WPARAM, id);
    QFETCH(LPARAM, mouse);
    QFETCH(LRESULT, result);
    QFETCH(QVector<UINT>, commands);

    TestTray tray;
    added(tray);
    // Through the window, as the notification area delivers it.
    QCOMPARE(SendMessageW(tray.GetSafeHwnd(), WM_USER + 10, id, mouse), result);
    QVector<UINT> received;
    for (const auto &message : m_frame->messages) {
        if (message.first == WM_COMMAND)
            received.append(UINT(message.second));
    }
    QCOMPARE(received, commands);
    QVERIFY(ShellRecorder::popupCalls().empty());
    // Nothing posted either.
    flushPosted();
    QCOMPARE(int(m_frame->messages.size()), commands.size());
    tray.OnDestroy();
}

void SystemTrayTest::popupMenu_data()
{
    QTest::addColumn<int>("choice"); // position in the popup, -1 to close it
    QTest::addColumn<Messages>("messages");
    using M = Messages;
    QTest::newRow("Config...") << 0 << M{{WM_COMMAND, 32772}, {WM_NULL, 0}};
    QTest::newRow("&About...") << 2 << M{{WM_COMMAND, 57664}, {WM_NULL, 0}};
    QTest::newRow("E&xit") << 4 << M{{WM_COMMAND, 57665}, {WM_NULL, 0}};
    QTest::newRow("closed without a choice") << -1 << M{{WM_NULL, 0}};
}

void SystemTrayTest::popupMenu()
{
    QFETCH(int, choice);
    QFETCH(Messages, messages);

    TestTray tray;
    added(tray);
    QStringList texts;
    QVector<bool> bold;
    bool isDefault = false;
    QPoint shownAt;
    ShellRecorder::onPopupShown([&](QMenu *menu) {
        for (QAction *action : menu->actions()) {
            texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
            bold << action->font().bold();
        }
        isDefault = menu->defaultAction() == menu->actions().value(0);
        shownAt = menu->pos();
        if (choice < 0)
            QTest::keyClick(menu, Qt::Key_Escape);
        else
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(menu->actions().at(choice)).center());
    });
    const QPoint cursor = QCursor::pos();
    QCOMPARE(SendMessageW(tray.GetSafeHwnd(), WM_USER + 10, 128, WM_RBUTTONUP), LRESULT(1));

    QCOMPARE(texts, (QStringList{"Config...", "-", "&About...", "-", "E&xit"}));
    QCOMPARE(bold, (QVector<bool>{true, false, false, false, false}));
    QVERIFY(isDefault);
    const auto popups = ShellRecorder::popupCalls();
    QCOMPARE(int(popups.size()), 1);
    QCOMPARE(popups[0].uFlags, UINT(0));
    QCOMPARE(QPoint(popups[0].x, popups[0].y), cursor);
    QCOMPARE(popups[0].owner, m_frame->GetSafeHwnd());
    QCOMPARE(popups[0].defaultItem, UINT(32772));

    // The command is posted, then the null message after the menu closed.
    flushPosted();
    Messages received;
    for (const auto &message : m_frame->messages)
        received.append({message.first, message.second});
    QCOMPARE(received, messages);
    tray.OnDestroy();
}

void SystemTrayTest::destroy()
{
    TestTray tray;
    added(tray);
    QVERIFY(tray.ShowStateIcon(1));
    tray.OnDestroy();
    const Calls calls = ShellRecorder::notifyCalls();
    QCOMPARE(int(calls.size()), 1);
    QCOMPARE(calls[0].message, DWORD(NIM_DELETE));
    QCOMPARE(calls[0].uFlags, UINT(0));
    QCOMPARE(calls[0].result, TRUE);
    QVERIFY(!tray.m_iconAdded);
    QVERIFY(!trayIconWidget() || !trayIconWidget()->isVisible());

    // The window stays until the tray object goes; its timer's ticks, new
    // pictures and tips do nothing.
    QVERIFY(tray.GetSafeHwnd());
    tray.ShowStateIcon(2);
    tray.ChangeTooltip(L"Started");
    QTest::qWait(1500);
    QCOMPARE(int(ShellRecorder::notifyCalls().size()), 1);
}

void SystemTrayTest::pictures_data()
{
    QTest::addColumn<UINT>("id");
    QTest::addColumn<QRgb>("disc");
    QTest::addColumn<QRgb>("mark");
    QTest::addColumn<bool>("crossed");
    QTest::addColumn<bool>("rays");

    const QRgb white = qRgb(255, 255, 255), darkGrey = qRgb(128, 128, 128), red = qRgb(255, 0, 0);
    const QRgb black = qRgb(0, 0, 0), darkGreen = qRgb(0, 128, 0), brightGreen = qRgb(0, 255, 0);
    QTest::newRow("311 Stopped") << UINT(311) << darkGrey << black << true << false;
    QTest::newRow("312 Starting, first") << UINT(312) << white << darkGreen << false << false;
    QTest::newRow("313 Starting, second") << UINT(313) << white << darkGreen << false << true;
    QTest::newRow("310 Started") << UINT(310) << white << brightGreen << false << false;
    QTest::newRow("314 ERROR") << UINT(314) << red << brightGreen << false << false;
}

void SystemTrayTest::pictures()
{
    QFETCH(UINT, id);
    QFETCH(QRgb, disc);
    QFETCH(QRgb, mark);
    QFETCH(bool, crossed);
    QFETCH(bool, rays);

    HICON handle = LoadIconW(OrventoResourceModule(), MAKEINTRESOURCEW(id));
    QVERIFY(handle);
    QCOMPARE(IconResourceId(handle), id);
    const QIcon picture = IconPicture(handle);
    QCOMPARE(picture.availableSizes(), QList<QSize>{QSize(16, 16)});
    const QImage image = picture.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(image.size(), QSize(16, 16));

    // Sixteen colours, and transparent corners around the disc.
    const QSet<QRgb> palette{qRgb(0, 0, 0), qRgb(128, 0, 0), qRgb(0, 128, 0), qRgb(128, 128, 0),
                             qRgb(0, 0, 128), qRgb(128, 0, 128), qRgb(0, 128, 128), qRgb(192, 192, 192),
                             qRgb(128, 128, 128), qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(255, 255, 0),
                             qRgb(0, 0, 255), qRgb(255, 0, 255), qRgb(0, 255, 255), qRgb(255, 255, 255)};
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const QRgb pixel = image.pixel(x, y);
            QVERIFY(qAlpha(pixel) == 0 || (qAlpha(pixel) == 255 && palette.contains(pixel | 0xFF000000u)));
        }
    }
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    QCOMPARE(qAlpha(image.pixel(15, 15)), 0);

    // The disc right of the mark's foot, clear of rays and the cross; the
    // foot of the mark.
    QCOMPARE(image.pixel(11, 11), disc);
    QCOMPARE(image.pixel(5, 10), mark);

    int redUpperLeft = 0, blackInside = 0;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const QRgb pixel = image.pixel(x, y);
            const double dx = x - 7.5, dy = y - 7.5;
            if (x < 8 && y < 8 && pixel == qRgb(255, 0, 0))
                ++redUpperLeft;
            if (dx * dx + dy * dy < 6.0 * 6.0 && pixel == qRgb(0, 0, 0))
                ++blackInside;
        }
    }
    if (disc != qRgb(255, 0, 0))
        QCOMPARE(redUpperLeft > 0, crossed);
    if (mark != qRgb(0, 0, 0))
        QCOMPARE(blackInside > 0, rays);
    DestroyIcon(handle);
}

void SystemTrayTest::dockedIconByMouse()
{
    TestTray tray;
    added(tray);
    tray.ShowStateIcon(2);
    // The icon's window is embedded in the tray host's, and what the screen
    // shows there follows the state: Started's bright green mark on white,
    // then ERROR's red disc.
    QVERIFY2(QTest::qWaitFor([&] { return shows(qRgb(0, 255, 0)) && shows(qRgb(255, 255, 255))
                                           && !shows(qRgb(255, 0, 0)); }, 90000),
             "Started is not on the screen");
    tray.ShowStateIcon(3);
    QVERIFY2(QTest::qWaitFor([&] { return shows(qRgb(255, 0, 0)) && !shows(qRgb(255, 255, 255)); }, 90000),
             "ERROR is not on the screen");
    QWidget *widget = dockedWidget();
    QVERIFY(widget);
    const QString window = QString::number(widget->winId());

    // A right click opens the menu at the cursor; a click on "E&xit" sends
    // its command to the main window.
    bool clicked = false;
    ShellRecorder::onPopupShown([&](QMenu *menu) {
        QAction *exit = menu->actions().at(4);
        const QPoint at = menu->mapToGlobal(menu->actionGeometry(exit).center());
        clicked = xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"});
    });
    QVERIFY(xdotool({"mousemove", "--window", window, "5", "5", "click", "3"}));
    QVERIFY(QTest::qWaitFor([&] { return commandArrived(57665); }, 90000));
    QVERIFY(clicked);
    QCOMPARE(int(ShellRecorder::popupCalls().size()), 1);

    // A double-click runs "Config...".
    m_frame->messages.clear();
    QVERIFY(doubleClickUntil(widget->winId(), 5, 5, [&] { return commandArrived(32772); }, 90000));

    // Deleted: the embedded window goes.
    tray.OnDestroy();
    QVERIFY(QTest::qWaitFor([&] { return !trayIconWidget() || !trayIconWidget()->isVisible(); }, 90000));
}

QTEST_MAIN(SystemTrayTest)
#include "tst_systemtray.moc"
