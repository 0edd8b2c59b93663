// The Orvento program's icon in a real notification area (trayer) on the
// test's own X server: it docks once the area is there, also when the area
// comes after the program; a right click opens its menu, and "E&xit" in it
// ends the program. Everything is seen
// from outside, through the X server, and done with real clicks (xdotool).
//
// The program runs from a folder of its own with no kiosk program next to
// it, so its launches of the kiosk find nothing to start.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "StatusPort.h"
#include "TrayHost.h"
#include "XDesktop.h"

namespace {

// A popup of the program's on the root window: its menu.
XWindow shownMenu(qint64 pid)
{
    const Window root = rootWindow();
    for (const XWindow &window : windowsOf(pid)) {
        if (window.parent == root && window.viewable && window.overrideRedirect && window.geometry.height() > 40)
            return window;
    }
    return {0, 0, false, false, {}};
}

// Where the mouse pointer is now.
QPoint pointer()
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return {};
    Window rootReturn = 0, child = 0;
    int x = 0, y = 0, windowX = 0, windowY = 0;
    unsigned mask = 0;
    XQueryPointer(display, DefaultRootWindow(display), &rootReturn, &child, &x, &y, &windowX, &windowY, &mask);
    XCloseDisplay(display);
    return QPoint(x, y);
}

// Whether the window's pixels on the screen hold the colour. They are read
// from the root window over the window's place: a read of the embedded icon
// window itself fails while any part of it lies outside its parents or the
// screen, as it may while the tray host lays out its icons.
bool windowShows(Window window, uint32_t colour)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    bool found = false;
    const Window root = DefaultRootWindow(display);
    XWindowAttributes attributes, rootAttributes;
    int x = 0, y = 0;
    Window child = 0;
    if (XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable
        && XGetWindowAttributes(display, root, &rootAttributes)
        && XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child)) {
        const QRect place = QRect(x, y, attributes.width, attributes.height)
                                .intersected(QRect(0, 0, rootAttributes.width, rootAttributes.height));
        XImage *image = place.isEmpty() ? nullptr
                                        : XGetImage(display, root, place.x(), place.y(), unsigned(place.width()),
                                                    unsigned(place.height()), AllPlanes, ZPixmap);
        for (int row = 0; image && !found && row < place.height(); ++row) {
            for (int column = 0; !found && column < place.width(); ++column)
                found = (XGetPixel(image, column, row) & 0xFFFFFFu) == (colour & 0xFFFFFFu);
        }
        if (image)
            XDestroyImage(image);
    }
    XCloseDisplay(display);
    return found;
}

} // namespace

class TrayDockTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void exitFromTheMenu_data();
    void exitFromTheMenu();

private:
    void startTrayHost();
    void stopTrayHost();

    QTemporaryDir m_folder;
    QString m_program;
    QProcess m_trayHost;
};

void TrayDockTest::initTestCase()
{
    tolerateXErrors();
    QVERIFY(m_folder.isValid());
    m_program = m_folder.filePath(QStringLiteral("Orvento"));
    QVERIFY(QFile::copy(QStringLiteral(ORVENTO_PROGRAM), m_program));
    QVERIFY(!QFile::exists(m_folder.filePath(QStringLiteral("Pavilo"))));
}

void TrayDockTest::startTrayHost()
{
    QVERIFY(::startTrayHost(m_trayHost));
}

void TrayDockTest::stopTrayHost()
{
    if (m_trayHost.state() == QProcess::NotRunning)
        return;
    m_trayHost.kill();
    m_trayHost.waitForFinished(60000);
}

void TrayDockTest::cleanup()
{
    stopTrayHost();
}

void TrayDockTest::exitFromTheMenu_data()
{
    QTest::addColumn<bool>("areaFirst");
    QTest::newRow("notification area there at the start") << true;
    // As at logon: the program retries the icon on its ticks.
    QTest::newRow("notification area after the program") << false;
}

void TrayDockTest::exitFromTheMenu()
{
    QFETCH(bool, areaFirst);

    if (areaFirst)
        startTrayHost();
    QProcess monitor;
    monitor.setWorkingDirectory(m_folder.path());
    monitor.setProcessChannelMode(QProcess::ForwardedChannels);
    monitor.start(m_program, QStringList());
    QVERIFY(monitor.waitForStarted(60000));
    const qint64 pid = monitor.processId();
    // A failed case leaves no monitor behind.
    const auto end = qScopeGuard([&] {
        if (monitor.state() != QProcess::NotRunning) {
            monitor.kill();
            monitor.waitForFinished(60000);
        }
    });

    if (!areaFirst) {
        // Up (its status port answers) and without an icon for several of
        // its 1 s ticks.
        QVERIFY(QTest::qWaitFor([] { return statusPortAnswers(); }, 90000));
        QTest::qWait(3000);
        QCOMPARE(dockedIcon(pid).id, Window(0));
        QCOMPARE(monitor.state(), QProcess::Running);
        startTrayHost();
    }

    XWindow icon;
    QVERIFY2(QTest::qWaitFor([&] { return (icon = dockedIcon(pid)).id != 0; }, 90000), "the icon did not dock");
    // Stopped for its first minute (it has launched a kiosk that is not
    // there): the dark grey disc crossed out in red.
    // The icon is looked up at every look: the tray host may embed it anew
    // while it settles, and the first window seen is then gone.
    QVERIFY2(QTest::qWaitFor([&] { return (icon = dockedIcon(pid)).id != 0 && windowShows(icon.id, 0x808080)
                                           && windowShows(icon.id, 0xFF0000); }, 90000),
             "the icon does not show Stopped");

    // A right click on the icon: the menu opens at the cursor.
    QVERIFY(xdotool({"mousemove", "--window", QString::number(icon.id), "5", "5", "click", "3"}));
    XWindow menu;
    QVERIFY2(QTest::qWaitFor([&] { return (menu = shownMenu(pid)).id != 0; }, 90000), "no menu opened");
    const QPoint cursor = pointer();
    // At the cursor, moved left as far as the screen's edge asks.
    QCOMPARE(menu.geometry.top(), cursor.y());
    QVERIFY2(menu.geometry.left() <= cursor.x() && cursor.x() <= menu.geometry.right(),
             qPrintable(QStringLiteral("menu at %1,%2 %3x%4, cursor at %5,%6")
                            .arg(menu.geometry.x()).arg(menu.geometry.y()).arg(menu.geometry.width())
                            .arg(menu.geometry.height()).arg(cursor.x()).arg(cursor.y())));

    // "E&xit", the last item.
    const QPoint exit(menu.geometry.center().x(), menu.geometry.bottom() - 10);
    QVERIFY(xdotool({"mousemove", QString::number(exit.x()), QString::number(exit.y()), "click", "1"}));
    QVERIFY2(QTest::qWaitFor([&] { return monitor.state() == QProcess::NotRunning; }, 90000),
             "the program did not end");
    QCOMPARE(monitor.exitStatus(), QProcess::NormalExit);
    QCOMPARE(monitor.exitCode(), 0);
    // The notification area goes on running without it.
    QCOMPARE(m_trayHost.state(), QProcess::Running);
}

QTEST_GUILESS_MAIN(TrayDockTest)
#include "tst_traydock.moc"
