// The monitor's application object and hidden frame as window messages reach
// them: the start-up, the commands of the tray menu with their routing from
// the frame to the application, the status port's notice, the health timer.
#include "CMainFrame.h"
#include "COrventoApp.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QPushButton>
#include "OrventoResources.h"
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const int kDeadlineMs = 60000;

using TestApp = COrventoApp;
using TestFrame = CMainFrame;

// Counts the modal dialogs that open, by caption, and cancels each.
class DialogCounter : public QObject
{
public:
    int settings = 0;
    int abouts = 0;
    DialogCounter()
    {
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible())
                return;
            if (dialog->windowTitle() == QLatin1String("Pavilo Monitor Config"))
                ++settings;
            else if (dialog->windowTitle() == QLatin1String("About Orvento"))
                ++abouts;
            dialog->reject();
        });
        m_timer.start();
    }

private:
    QTimer m_timer;
};

// The text the status port gives, read while the event loop runs (the
// server is in this process).
QByteArray statusText()
{
    QTcpSocket socket;
    QByteArray text;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { text += socket.readAll(); });
    socket.connectToHost(QStringLiteral("127.0.0.1"), 51632);
    if (!QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, kDeadlineMs))
        return "(not closed)";
    return text + socket.readAll();
}

// Runs the event loop until every message posted so far has been delivered.
bool deliverPosted()
{
    struct Marker : CWnd
    {
        bool through = false;
        LRESULT WindowProc(UINT message, WPARAM, LPARAM) override
        {
            if (message == WM_USER + 99)
                through = true;
            return 0;
        }
    } marker;
    if (!marker.CreateEx(0, AfxRegisterWndClass(0), L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr)
        || !marker.PostMessage(WM_USER + 99))
        return false;
    return QTest::qWaitFor([&] { return marker.through; }, kDeadlineMs);
}

} // namespace

class MonitorFrameTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void startUp();
    void commands_data();
    void commands();
    void settingsCommand_data();
    void settingsCommand();
    void statusPortNotice();
    void healthTimer();

private:
    CMainFrame *makeFrame();

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TestApp> m_app;
    HWND m_frameWindow = nullptr;
};

void MonitorFrameTest::init()
{
    // As the application's start-up has it: a dialog closing is no last
    // window closing.
    QApplication::setQuitOnLastWindowClosed(false);
    // A frame destroyed by an earlier case ended the message loop, which
    // was not running: that quit would end a dialog's loop at once. One
    // turn of the loop takes it, as the program's own loop would have.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
    m_dir.reset(new QTemporaryDir);
    QVERIFY(QDir::setCurrent(m_dir->path()));
    // Made after the program's own static object: this one is the
    // application now.
    m_app.reset(new TestApp);
    QCOMPARE(AfxGetApp(), static_cast<CWinApp *>(m_app.get()));
    AfxSetResourceHandle(OrventoResourceModule());
}

void MonitorFrameTest::cleanup()
{
    if (CWnd *frame = CWnd::FromHandle(m_frameWindow))
        frame->DestroyWindow();
    m_frameWindow = nullptr;
    m_app.reset();
    QDir::setCurrent(QDir::tempPath());
    m_dir.reset();
}

CMainFrame *MonitorFrameTest::makeFrame()
{
    auto *frame = new TestFrame;
    // Nothing runs from here: a launch finds no program.
    frame->m_kioskPath = CString(m_dir->filePath(QStringLiteral("Pavilo")).toStdWString());
    m_app->m_pMainWnd = frame;
    if (!frame->LoadFrame(128))
        return nullptr;
    m_frameWindow = frame->m_hWnd;
    return frame;
}

void MonitorFrameTest::startUp()
{
    QVERIFY(m_app->InitInstance());
    CWnd *main = m_app->m_pMainWnd;
    QVERIFY(main);
    QVERIFY(main->IsKindOf(RUNTIME_CLASS(CMainFrame)));
    QVERIFY(!main->IsKindOf(RUNTIME_CLASS(CSystemTray)));
    m_frameWindow = main->m_hWnd;
    auto *frame = static_cast<CMainFrame *>(main);
    QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("Orvento"));
    QCOMPARE(QCoreApplication::organizationName(), QStringLiteral("Kestrova-Orq"));
    QCOMPARE(QString::fromWCharArray(m_app->m_pszAppID), QStringLiteral("Orvento.AppID.NoVersion"));
    // No kiosk record: launched (the default path, next to this program,
    // holds none, which goes unnoticed), Stopped, the health timer running.
    const QString ownFolder = QFileInfo(QCoreApplication::applicationFilePath()).canonicalPath();
    QCOMPARE(QString::fromWCharArray(frame->m_kioskPath), ownFolder + QStringLiteral("/Pavilo"));
    QCOMPARE(frame->m_state, 0);
    QCOMPARE(frame->m_timerId, UINT_PTR(1));
    QCOMPARE(frame->m_statusServer.m_serverState, int(CStatusServer::ListeningState));

    // E&xit closes the main window; the loop would end there.
    main->SendMessage(WM_COMMAND, ID_APP_EXIT, 0);
    QVERIFY(!CWnd::FromHandle(m_frameWindow));
    QVERIFY(!m_app->m_pMainWnd);
    QVERIFY(!::KillTimer(m_frameWindow, 1));
    QCOMPARE(m_app->ExitInstance(), 0);
    // The frame's server is closed with it: the port is free again.
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), 51632);
    QVERIFY(!socket.waitForConnected(kDeadlineMs) || socket.state() != QAbstractSocket::ConnectedState);
}

void MonitorFrameTest::commands_data()
{
    QTest::addColumn<UINT>("command");
    QTest::addColumn<bool>("posted");
    QTest::addColumn<int>("settings");
    QTest::addColumn<int>("abouts");
    QTest::addColumn<bool>("frameEnds");

    for (bool posted : {false, true}) {
        const QString how = posted ? QStringLiteral(", posted") : QStringLiteral(", sent");
        QTest::newRow(qPrintable("Config... to the frame" + how)) << UINT(32772) << posted << 1 << 0 << false;
        QTest::newRow(qPrintable("&About... on to the application" + how)) << UINT(57664) << posted << 0 << 1 << false;
        QTest::newRow(qPrintable("E&xit closes the frame" + how)) << UINT(57665) << posted << 0 << 0 << true;
        QTest::newRow(qPrintable("&Help reaches nobody" + how)) << UINT(65535) << posted << 0 << 0 << false;
    }
}

void MonitorFrameTest::commands()
{
    QFETCH(UINT, command);
    QFETCH(bool, posted);
    QFETCH(int, settings);
    QFETCH(int, abouts);
    QFETCH(bool, frameEnds);

    CMainFrame *frame = makeFrame();
    QVERIFY(frame);
    DialogCounter counter;
    if (posted) {
        // As the tray's menu hands on a chosen command: it arrives later.
        QVERIFY(PostMessageW(m_frameWindow, WM_COMMAND, command, 0));
        QCOMPARE(counter.settings + counter.abouts, 0);
        QVERIFY(CWnd::FromHandle(m_frameWindow));
        QVERIFY(deliverPosted());
    } else {
        frame->SendMessage(WM_COMMAND, command, 0);
    }
    QCOMPARE(counter.settings, settings);
    QCOMPARE(counter.abouts, abouts);
    QCOMPARE(CWnd::FromHandle(m_frameWindow) == nullptr, frameEnds);
    QCOMPARE(m_app->m_pMainWnd == nullptr, frameEnds);
    if (frameEnds) {
        // Messages to the gone window find nobody.
        QVERIFY(!PostMessageW(m_frameWindow, WM_COMMAND, 32772, 0));
        QCOMPARE(SendMessageW(m_frameWindow, WM_USER + 11, 0, 0), LRESULT(0));
    }
}

void MonitorFrameTest::statusPortNotice()
{
    CMainFrame *frame = makeFrame();
    QVERIFY(frame);
    frame->m_statusServer.m_busStatus = 1;
    frame->m_statusServer.m_busCount = 57;
    // The connection's notice reaches the frame's handler as WM_USER+11
    // through the event loop, which the wait below runs.
    QCOMPARE(statusText(), QByteArray("Main=0 Bus=1[57] Speech=0[0] GIS=0[0] Call=0[0]", 48));
}

void MonitorFrameTest::healthTimer()
{
    CMainFrame *frame = makeFrame();
    QVERIFY(frame);
    QCOMPARE(frame->m_timerId, UINT_PTR(1));
    // Every check takes the local time; a check at each timer tick.
    frame->m_previousLocalTime.wYear = 1999;
    QTRY_VERIFY_WITH_TIMEOUT(frame->m_previousLocalTime.wYear != 1999, kDeadlineMs);
    frame->m_previousLocalTime.wYear = 1999;
    QTRY_VERIFY_WITH_TIMEOUT(frame->m_previousLocalTime.wYear != 1999, kDeadlineMs);
    // The destroy handler stops it.
    frame->DestroyWindow();
    QVERIFY(!::KillTimer(m_frameWindow, 1));
}

void MonitorFrameTest::settingsCommand_data()
{
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("timerRunning");

    QTest::newRow("OK") << true << true;
    QTest::newRow("Cancel") << false << true;
    QTest::newRow("OK, no health timer") << true << false;
}

// The settings command: the health timer stopped while the dialog is open
// and started again only when it ran before; the values taken and stored at
// OK alone.
void MonitorFrameTest::settingsCommand()
{
    QFETCH(bool, ok);
    QFETCH(bool, timerRunning);

    const QString config = m_dir->filePath(QStringLiteral("config"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
    // As the application's start-up names the profile's place.
    m_app->SetRegistryKey(L"Kestrova-Orq");
    CMainFrame *frame = makeFrame();
    QVERIFY(frame);
    QCOMPARE(frame->m_timerId, UINT_PTR(1));
    if (!timerRunning) {
        // As when SetTimer failed at the start.
        QVERIFY(frame->KillTimer(1));
        frame->m_timerId = 0;
    }
    const CString oldPath = frame->m_kioskPath;
    bool timerWhileOpen = true;
    QTimer closer;
    closer.setInterval(20);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        closer.stop();
        timerWhileOpen = KillTimer(m_frameWindow, 1);
        for (auto *box : dialog->findChildren<QCheckBox *>())
            box->setChecked(true);
        for (auto *button : dialog->findChildren<QPushButton *>())
            if (button->text() == QLatin1String(ok ? "OK" : "Cancel"))
                button->click();
    });
    closer.start();
    frame->SendMessage(WM_COMMAND, 32772, 0);
    QVERIFY(!closer.isActive());
    QVERIFY(!timerWhileOpen);
    QCOMPARE(frame->m_timerId, UINT_PTR(timerRunning ? 1 : 0));
    QCOMPARE(KillTimer(m_frameWindow, 1), BOOL(timerRunning));
    QCOMPARE(frame->m_autorun, ok);
    QCOMPARE(frame->m_nightlyRestart, ok);
    QVERIFY(frame->m_kioskPath == oldPath);
    QCOMPARE(QFileInfo::exists(config + QStringLiteral("/Kestrova-Orq/Orvento.conf")), ok);
    QCOMPARE(QFileInfo::exists(config + QStringLiteral("/autostart/PvlMonitor.desktop")), ok);
}

QTEST_MAIN(MonitorFrameTest)
#include "tst_monitorframe.moc"
