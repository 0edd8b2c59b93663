// The real pair: the Orvento program launches the real Pavilo (its default
// kiosk path, the program next to it; both copied into a folder of the
// test's own), reaches Started and brings the kiosk
// window to the front; a kiosk that is killed, stopped or that exits is
// launched anew after the health check's limits, and one kiosk with a fresh
// record runs afterwards. The kiosk gets its bus data from the test bed's
// transit stand-in, so none of its channels asks for a restart of its own.
#include "CMainFrame.h"
#include "ProcessList.h"
#include "StandInProcess.h"
#include "TopLevelWindows.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <csignal>
#include <ctime>
#include <memory>
#include <unistd.h>

namespace {

// A kiosk start with its web engine, on a loaded machine.
const int kStartDeadlineMs = 120000;
// The health check's limits (60 s Stopped after a launch, then a new stamp;
// 30 s without one) with the one-second pause, and a loaded machine's slack.
const int kStartedDeadlineMs = 60000 + kStartDeadlineMs;
const int kRestartDeadlineMs = 31000 + 90000;

// The kiosk program as this test runs it: a copy in a folder of the test's
// own, next to a copy of the monitor. A restart ends the first process of the
// kiosk path on the machine, whoever started it, so the path must be this
// test's alone while other tests run kiosks of their own.
QString &kioskPathStore()
{
    static QString path;
    return path;
}

QString kioskPath()
{
    return kioskPathStore();
}

// Seconds since boot, the clock of the processes' start times in /proc.
double bootSeconds()
{
    struct timespec now;
    clock_gettime(CLOCK_BOOTTIME, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

double startSeconds(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = file.readAll();
    // The fields after the parenthesised name; the start time is field 22.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return fields.value(19).toDouble() / double(sysconf(_SC_CLK_TCK));
}

QList<qint64> kiosks()
{
    return processesRunning(kioskPath());
}

bool running(qint64 pid)
{
    return kiosks().contains(pid);
}

QByteArray statusText()
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), 51632);
    if (!socket.waitForConnected(5000))
        return QByteArray();
    QByteArray text;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000))
        text += socket.readAll();
    text += socket.readAll();
    return text;
}

class KioskScreen
{
public:
    KioskScreen() : m_dpy(XOpenDisplay(nullptr)) {}
    ~KioskScreen()
    {
        if (m_dpy)
            XCloseDisplay(m_dpy);
    }
    bool isOpen() const { return m_dpy; }

    // The mapped top-level windows, bottom to top.
    QList<Window> stack() { return TopLevelWindows::mapped(m_dpy); }
    QString title(Window window) { return TopLevelWindows::title(m_dpy, window); }
    Window kioskWindow()
    {
        for (Window window : stack()) {
            if (title(window) == QLatin1String("PaviloOrq"))
                return window;
        }
        return 0;
    }
    bool kioskOnTop()
    {
        const QList<Window> windows = stack();
        return !windows.isEmpty() && title(windows.last()) == QLatin1String("PaviloOrq");
    }
    void cover()
    {
        if (!m_cover) {
            m_cover = XCreateSimpleWindow(m_dpy, DefaultRootWindow(m_dpy), 0, 0, 400, 400, 0, 0, 0);
            XStoreName(m_dpy, m_cover, "cover");
        }
        XMapRaised(m_dpy, m_cover);
        XSync(m_dpy, False);
    }
    void close(Window window) { TopLevelWindows::requestClose(m_dpy, window); }

private:
    Display *m_dpy;
    Window m_cover = 0;
};

} // namespace

class KioskPairTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void restartAfterAFault_data();
    void restartAfterAFault();

private:
    // Waits for the monitor to have launched a kiosk other than `previous`
    // and for that kiosk to be brought to the front once it writes its
    // record; gives its process id, 0 on failure.
    qint64 awaitStartedKiosk(qint64 previous);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<StandInProcess> m_transit;
    std::unique_ptr<QProcess> m_monitor;
    std::unique_ptr<KioskScreen> m_screen;
};

void KioskPairTest::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    const QString monitor = m_dir->filePath(QStringLiteral("Orvento"));
    QVERIFY(QFile::copy(QStringLiteral(ORVENTO_PROGRAM), monitor));
    QVERIFY(QFile::copy(QStringLiteral(PAVILO_PROGRAM), m_dir->filePath(QStringLiteral("Pavilo"))));
    kioskPathStore() = QFileInfo(m_dir->filePath(QStringLiteral("Pavilo"))).canonicalFilePath();
    QVERIFY(kiosks().isEmpty());
    m_screen.reset(new KioskScreen);
    QVERIFY(m_screen->isOpen());
    const QString key = QStringLiteral("5f0c3a9be27d41c68a0d9e13b7f24c55");
    m_transit.reset(new StandInProcess(QStringLiteral("transit_service.py"), {QStringLiteral("--key"), key}));
    QVERIFY(m_transit->isRunning());
    // The kiosk's window does not keep itself on top: whatever raises it is
    // the monitor.
    QFile config(m_dir->filePath(QStringLiteral("Pavilo.json")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(QStringLiteral("{ 'stationPlatformId': 1000, 'transitServiceHost': '%1', "
                                "'transitServiceKey': '%2', 'stayOnTop': 0, 'windowX': 0, 'windowY': 0, "
                                "'windowWidth': 720, 'windowHeight': 1024 }")
                     .arg(m_transit->host(), key)
                     .toUtf8());
    config.close();

    m_monitor.reset(new QProcess);
    m_monitor->setWorkingDirectory(m_dir->path());
    m_monitor->setProcessChannelMode(QProcess::ForwardedChannels);
    m_monitor->start(monitor, QStringList());
    QVERIFY(m_monitor->waitForStarted());
}

void KioskPairTest::cleanup()
{
    if (m_monitor) {
        m_monitor->terminate();
        QVERIFY(m_monitor->waitForFinished(kStartDeadlineMs));
        m_monitor.reset();
    }
    // The monitor leaves its kiosk running; the test ends it.
    for (qint64 pid : kiosks()) {
        ::kill(pid_t(pid), SIGCONT);
        ::kill(pid_t(pid), SIGKILL);
    }
    QTRY_VERIFY_WITH_TIMEOUT(kiosks().isEmpty(), kStartDeadlineMs);
    m_transit.reset();
    m_screen.reset();
    m_dir.reset();
}

qint64 KioskPairTest::awaitStartedKiosk(qint64 previous)
{
    qint64 kiosk = 0;
    if (!QTest::qWaitFor([&] {
            const QList<qint64> now = kiosks();
            kiosk = now.size() == 1 && now.first() != previous ? now.first() : 0;
            return kiosk != 0;
        }, kRestartDeadlineMs)) {
        qWarning("no new kiosk; running: %s", qPrintable(QString::number(kiosks().size())));
        return 0;
    }
    const double launched = startSeconds(kiosk);
    // Covered as soon as its window is there, so that only the monitor's
    // search can bring it back to the front.
    if (!QTest::qWaitFor([&] { return m_screen->kioskWindow() != 0; }, kStartDeadlineMs)) {
        qWarning("the kiosk window did not come");
        return 0;
    }
    m_screen->cover();
    if (m_screen->kioskOnTop()) {
        qWarning("the cover did not cover");
        return 0;
    }
    if (!QTest::qWaitFor([&] { return m_screen->kioskOnTop(); }, kStartedDeadlineMs)) {
        QStringList stack;
        for (Window window : m_screen->stack())
            stack << QStringLiteral("%1 \"%2\"").arg(window).arg(m_screen->title(window));
        qWarning("the monitor did not bring the kiosk window to the front; mapped, bottom to top: %s; status: %s",
                 qPrintable(stack.join(QStringLiteral(", "))), statusText().constData());
        return 0;
    }
    // Not before the 60 s in which a launched kiosk's record is not looked
    // at (the timer may run up to 5 % early).
    const double raised = bootSeconds() - launched;
    if (raised < 57) {
        qWarning("raised %.1f s after the launch", raised);
        return 0;
    }
    if (!running(kiosk)) {
        qWarning("the kiosk was replaced meanwhile");
        return 0;
    }
    return kiosk;
}

void KioskPairTest::restartAfterAFault_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("kill -9") << "kill";
    QTest::newRow("kill -STOP") << "stop";
    QTest::newRow("the kiosk exits") << "exit";
}

void KioskPairTest::restartAfterAFault()
{
    QFETCH(QString, fault);

    const qint64 first = awaitStartedKiosk(0);
    QVERIFY(first);
    QCOMPARE(kiosks().size(), 1);
    const QByteArray healthy = statusText();
    QVERIFY2(healthy.startsWith("Main=1 Bus=1["), healthy.constData());
    BusStopStateRecord before = {};
    QVERIFY(CMainFrame::ReadSharedRecord(before));

    double fault_at = bootSeconds();
    if (fault == QLatin1String("kill")) {
        QCOMPARE(::kill(pid_t(first), SIGKILL), 0);
    } else if (fault == QLatin1String("stop")) {
        QCOMPARE(::kill(pid_t(first), SIGSTOP), 0);
    } else {
        m_screen->close(m_screen->kioskWindow());
        QTRY_VERIFY_WITH_TIMEOUT(!running(first), kStartDeadlineMs);
        // Its record ends with it; the monitor's 30 s run from its last stamp.
        fault_at = bootSeconds();
    }

    qint64 second = 0;
    QVERIFY(QTest::qWaitFor([&] {
        const QList<qint64> now = kiosks();
        for (qint64 pid : now) {
            if (pid != first)
                second = pid;
        }
        return second != 0;
    }, kRestartDeadlineMs));
    // More than 30 s without a new stamp (the last one came at most a copy
    // and a check before the fault), then the one-second pause.
    const double after = startSeconds(second) - fault_at;
    QVERIFY2(after >= 27.0 && after <= 31.0 + 90.0, qPrintable(QString::number(after)));
    // The stopped kiosk was ended by the restart, not left beside the new one.
    QTRY_VERIFY_WITH_TIMEOUT(!running(first), kStartDeadlineMs);
    QCOMPARE(kiosks(), QList<qint64>{second});

    // The new kiosk's record, fresh: its stamps move on.
    BusStopStateRecord record = {};
    QVERIFY(QTest::qWaitFor([&] { return CMainFrame::ReadSharedRecord(record); }, kStartDeadlineMs));
    const int32_t stamp = record.writeTime;
    QVERIFY(QTest::qWaitFor([&] { return CMainFrame::ReadSharedRecord(record) && record.writeTime != stamp; },
                            kStartDeadlineMs));

    // And the monitor takes it up: Started with its window in front.
    QCOMPARE(awaitStartedKiosk(first), second);
    QCOMPARE(kiosks().size(), 1);
}

QTEST_MAIN(KioskPairTest)
#include "tst_kioskpair.moc"
