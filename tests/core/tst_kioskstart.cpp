// Starts the real kiosk program on a display of its own and looks at it from
// outside, as the watchdog and the X server see it. Every start serves all the
// settings that can be read from one configuration: a row gives the window's
// geometry and hints, the keep-on-top timer, the serial port and the health
// record of one start.
#include "SegmentReading.h"
#include "TopLevelWindows.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

namespace {

const char kTitle[] = "PaviloOrq";
// Generous: a first frame and the next copy of the record (every 2 s) on a
// loaded machine.
const int kRecordDeadlineMs = 30000;
// A kiosk start with its web engine, or its end, on a loaded machine.
const int kProgramDeadlineMs = 60000;

// One connection to the display, watching every top-level window and the
// requests that clients send to the root window.
class DisplayWatch
{
public:
    DisplayWatch() : m_dpy(XOpenDisplay(nullptr))
    {
        // SubstructureNotify for the windows' own events and the requests
        // sent with it; StructureNotify for those that a toolkit sends to a
        // window manager with that mask.
        if (m_dpy)
            XSelectInput(m_dpy, root(), SubstructureNotifyMask | StructureNotifyMask);
    }
    ~DisplayWatch()
    {
        if (m_dpy)
            XCloseDisplay(m_dpy);
    }
    bool isOpen() const { return m_dpy != nullptr; }
    Window root() const { return DefaultRootWindow(m_dpy); }
    Display *display() const { return m_dpy; }
    Atom atom(const char *name) const { return XInternAtom(m_dpy, name, False); }

    // The next event, or false when none comes before the deadline.
    bool nextEvent(XEvent &event, const QElapsedTimer &clock, qint64 deadlineMs)
    {
        while (!XPending(m_dpy)) {
            const qint64 left = deadlineMs - clock.elapsed();
            if (left <= 0)
                return false;
            pollfd fd = {ConnectionNumber(m_dpy), POLLIN, 0};
            poll(&fd, 1, int(left));
        }
        XNextEvent(m_dpy, &event);
        return true;
    }

    Window waitForWindow(const QString &wanted, const QElapsedTimer &clock, qint64 deadlineMs)
    {
        XEvent event;
        while (nextEvent(event, clock, deadlineMs)) {
            if (event.type == MapNotify && TopLevelWindows::title(m_dpy, event.xmap.window) == wanted)
                return event.xmap.window;
        }
        return 0;
    }

    // Position among the mapped top-levels, bottom first; -1 when not there.
    int stackIndex(Window w) const { return TopLevelWindows::mapped(m_dpy).indexOf(w); }

    Window openCoveringWindow()
    {
        const Window w = XCreateSimpleWindow(m_dpy, root(), 0, 0, 300, 300, 0, 0, 0);
        XStoreName(m_dpy, w, "cover");
        XMapRaised(m_dpy, w);
        XSync(m_dpy, False);
        return w;
    }

    // The 32-bit items of a window property; empty when it is not set.
    QVector<unsigned long> property(Window w, const char *name) const
    {
        QVector<unsigned long> items;
        Atom type;
        int format;
        unsigned long count, rest;
        unsigned char *data = nullptr;
        if (XGetWindowProperty(m_dpy, w, atom(name), 0, 64, False, AnyPropertyType, &type, &format, &count,
                               &rest, &data)
                == Success
            && data) {
            if (format == 32) {
                const auto *values = reinterpret_cast<const unsigned long *>(data);
                items = QVector<unsigned long>(values, values + count);
            }
            XFree(data);
        }
        return items;
    }

private:
    Display *m_dpy;
};

// What the kiosk's window asks a window manager for, from its properties:
// no decorations in the Motif hints (flags bit 1: the decorations field
// counts; decorations 0), the full-screen state before it was mapped.
bool asksNoFrame(const QVector<unsigned long> &motifHints)
{
    return motifHints.size() >= 3 && (motifHints[0] & 2) && motifHints[2] == 0;
}

QString readerOutput()
{
    return SegmentReading::take(QStringLiteral(RECORD_READER)).answer();
}

quint32 drawCount()
{
    const SegmentReading record = SegmentReading::take(QStringLiteral(RECORD_READER));
    return record.bytes().size() == 1024 ? record.u32(36) : 0;
}

// What a start is expected to show.
struct Expected
{
    QRect geometry; // null: left to a window manager (full screen)
    bool raised = false; // by the keep-on-top timer
    QString device; // the serial port watched
    bool frameless = false;
    bool fullscreen = false;
    bool staysOnTop = false; // the window's own top-most hint
    // Whether the timer is watched for while it is not due; a row whose
    // stayOnTop is another row's need not watch it again.
    bool timerWatched = true;
};

// Without a usable file the built-in settings hold: 720 by 1024 at 0,0,
// framed, windowed, nothing on top, port COM4.
Expected builtInSettings()
{
    Expected builtIn;
    builtIn.geometry = QRect(0, 0, 720, 1024);
    builtIn.device = QStringLiteral("/dev/ttyS3");
    return builtIn;
}

} // namespace

Q_DECLARE_METATYPE(Expected)

class KioskStartTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void startWithSettings_data();
    void startWithSettings();
    void rootWithoutObjectEndsWithMinusOne();
    void restartAfterAKilledKiosk();

private:
    void startKiosk(const QString &program, const QByteArray &config, const QByteArray &schedule,
                    const QProcessEnvironment &extra = QProcessEnvironment());
    void stopKiosk(Window window);
    QProcessEnvironment serialDouble() const;
    QStringList serialCalls() const;
    void checkStartAndStop(Window window, const QElapsedTimer &clock, const Expected &expected);

    DisplayWatch *m_screen = nullptr;
    QTemporaryDir *m_dir = nullptr;
    QProcess *m_kiosk = nullptr;
};

void KioskStartTest::initTestCase()
{
    QVERIFY2(qEnvironmentVariableIsSet("DISPLAY"), "runs on a display of its own");
}

void KioskStartTest::init()
{
    m_screen = new DisplayWatch;
    QVERIFY(m_screen->isOpen());
    m_dir = new QTemporaryDir;
    QFile::remove(QStringLiteral("/dev/shm/PvlSharedRegion2"));
}

void KioskStartTest::cleanup()
{
    if (m_kiosk) {
        m_kiosk->kill();
        m_kiosk->waitForFinished();
        delete m_kiosk;
        m_kiosk = nullptr;
    }
    delete m_dir;
    delete m_screen;
    QFile::remove(QStringLiteral("/dev/shm/PvlSharedRegion2"));
}

void KioskStartTest::startKiosk(const QString &program, const QByteArray &config,
                                const QByteArray &schedule, const QProcessEnvironment &extra)
{
    if (!config.isNull()) {
        QFile file(m_dir->filePath(QStringLiteral("Pavilo.json")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(config);
    }
    if (!schedule.isNull()) {
        QDir(m_dir->path()).mkdir(QStringLiteral("advertisments"));
        QFile file(m_dir->filePath(QStringLiteral("advertisments/schedule.json")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(schedule);
    }
    m_kiosk = new QProcess;
    m_kiosk->setWorkingDirectory(m_dir->path());
    // A compiled-QML cache of this start's own: both programs are "Pavilo"
    // loading qrc:/main.qml, and a fresh checkout gives both root files the
    // same time stamp, so a shared cache would hand one the other's root.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_dir->filePath(QStringLiteral("cache")));
    // A web-engine profile of its own too: two kiosks at once (another test's)
    // would lock each other's. HOME stays, for the test CA.
    environment.insert(QStringLiteral("XDG_DATA_HOME"), m_dir->filePath(QStringLiteral("data")));
    environment.insert(extra);
    m_kiosk->setProcessEnvironment(environment);
    m_kiosk->setProcessChannelMode(QProcess::ForwardedChannels);
    m_kiosk->start(program, QStringList());
    QVERIFY(m_kiosk->waitForStarted());
}

void KioskStartTest::stopKiosk(Window window)
{
    TopLevelWindows::requestClose(m_screen->display(), window);
    QVERIFY(m_kiosk->waitForFinished(kProgramDeadlineMs));
    QCOMPARE(m_kiosk->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_kiosk->exitCode(), 0);
}

void KioskStartTest::startWithSettings_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QByteArray>("schedule");
    QTest::addColumn<Expected>("expected");

    // A file that gives no object leaves the built-in settings, as no file
    // does (the second start of restartAfterAKilledKiosk, which also watches
    // their keep-on-top timer).
    Expected builtIn = builtInSettings();
    builtIn.timerWatched = false;
    QTest::newRow("broken configuration file, broken schedule")
        << QByteArray("{'windowWidth': 500,") << QByteArray("[{'start': ") << builtIn;
    QTest::newRow("binary junk as configuration") << QByteArray("\x89PNG\r\n\x1a\n\0\0", 10) << QByteArray()
                                                  << builtIn;

    // A file's object replaces the built-in one whole: every key it leaves
    // out takes the reader's own fallback (the port COM1 among them).
    Expected onlyTimer = builtInSettings();
    onlyTimer.raised = true;
    onlyTimer.device = QStringLiteral("/dev/ttyS0");
    QTest::newRow("only stayOnTop 2") << QByteArray("{'stayOnTop': 2}") << QByteArray() << onlyTimer;

    Expected configured = onlyTimer;
    configured.geometry = QRect(10, 20, 500, 600);
    configured.device = QStringLiteral("/dev/ttyS11");
    QTest::newRow("geometry, stayOnTop 2.7, COM12")
        << QByteArray("{\"windowX\": 10, \"windowY\": 20, \"windowWidth\": 500, \"windowHeight\": 600,"
                      " \"stayOnTop\": 2.7, \"serialPortName\": \"COM12\"}")
        << QByteArray("[]") << configured;

    Expected textTwo = onlyTimer;
    textTwo.raised = false;
    QTest::newRow("stayOnTop text 2, port a number")
        << QByteArray("{'stayOnTop': '2', 'serialPortName': 3}") << QByteArray() << textTwo;

    Expected hints = textTwo;
    hints.device = QStringLiteral("/dev/ttyUSB3");
    hints.frameless = true;
    hints.staysOnTop = true;
    QTest::newRow("stayOnTop 1, frameless, a device path")
        << QByteArray("{'stayOnTop': 1, 'frameless': true, 'serialPortName': '/dev/ttyUSB3'}") << QByteArray()
        << hints;

    Expected fullscreen = textTwo;
    fullscreen.geometry = QRect();
    fullscreen.fullscreen = true;
    QTest::newRow("fullscreen over the geometry keys, stayOnTop absent")
        << QByteArray("{'fullscreen': true, 'windowX': 10, 'windowY': 20, 'windowWidth': 500, 'windowHeight': 600}")
        << QByteArray() << fullscreen;
}

// The device double, loaded into the kiosk, stands in for every port a row
// can name and notes each call on them.
QProcessEnvironment KioskStartTest::serialDouble() const
{
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(SERIAL_DEVICE_DOUBLE));
    extra.insert(QStringLiteral("SERIAL_DEVICE_DOUBLE_DEVICES"),
                 QStringLiteral("/dev/ttyS0:/dev/ttyS3:/dev/ttyS11:/dev/ttyUSB3"));
    extra.insert(QStringLiteral("SERIAL_DEVICE_DOUBLE_LOG"), m_dir->filePath(QStringLiteral("serial.log")));
    return extra;
}

QStringList KioskStartTest::serialCalls() const
{
    QFile file(m_dir->filePath(QStringLiteral("serial.log")));
    file.open(QIODevice::ReadOnly);
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

void KioskStartTest::startWithSettings()
{
    QFETCH(QByteArray, config);
    QFETCH(QByteArray, schedule);
    QFETCH(Expected, expected);

    QElapsedTimer clock;
    clock.start();
    startKiosk(QStringLiteral(PAVILO_PROGRAM), config, schedule, serialDouble());
    const Window window =
        m_screen->waitForWindow(QString::fromLatin1(kTitle), clock, kProgramDeadlineMs);
    QVERIFY2(window, "the kiosk window did not appear");
    checkStartAndStop(window, clock, expected);
}

// Everything one start shows, from the moment its window appeared to its end.
void KioskStartTest::checkStartAndStop(Window window, const QElapsedTimer &clock, const Expected &expected)
{
    const qint64 mappedAt = clock.elapsed();

    // Another window opens over the kiosk right after it appears.
    const Window cover = m_screen->openCoveringWindow();
    QVERIFY(m_screen->stackIndex(cover) > m_screen->stackIndex(window));

    // The timer raises it once a second. Awaited with a generous deadline
    // when it is due; when it is not, watched over several of its ticks.
    // Every raise also asks a window manager for the above state, a message
    // to the root window naming that state alone: those messages give the
    // timer's pace. The window's own top-most hint asks for it once as the
    // window completes, naming the stays-on-top state beside it; with no
    // window manager here nobody acts on that request, so it raises nothing.
    const Atom wmState = m_screen->atom("_NET_WM_STATE");
    const Atom above = m_screen->atom("_NET_WM_STATE_ABOVE");
    const Atom staysOnTop = m_screen->atom("_NET_WM_STATE_STAYS_ON_TOP");
    qint64 raisedAfter = -1;
    QVector<qint64> requests;
    int hintRequests = 0;
    const qint64 until = expected.raised ? mappedAt + 60000 : expected.timerWatched ? mappedAt + 5000 : 0;
    XEvent event;
    while ((expected.raised ? requests.size() < 4 : true) && m_screen->nextEvent(event, clock, until)) {
        if (event.type == ClientMessage && event.xclient.window == window
            && event.xclient.message_type == wmState && event.xclient.data.l[0] == 1
            && Atom(event.xclient.data.l[1]) == above) {
            if (Atom(event.xclient.data.l[2]) == staysOnTop)
                ++hintRequests;
            else if (raisedAfter >= 0 || !expected.raised)
                requests.append(clock.elapsed());
        }
        if (event.type == ConfigureNotify && raisedAfter < 0
            && m_screen->stackIndex(window) > m_screen->stackIndex(cover))
            raisedAfter = clock.elapsed() - mappedAt;
    }

    if (raisedAfter >= 0)
        qInfo("raised %lld ms after the window appeared", raisedAfter);
    if (expected.raised) {
        QVERIFY2(raisedAfter >= 0, "the window was not raised");
        QCOMPARE(requests.size(), 4);
        // Three intervals of a second each: at least 1.5 s however late this
        // test got to read the first one.
        const qint64 threeIntervals = requests.last() - requests.first();
        qInfo("three raises %lld ms apart", threeIntervals);
        QVERIFY2(threeIntervals >= 1500, qPrintable(QString::number(threeIntervals)));
    } else {
        QCOMPARE(raisedAfter, qint64(-1));
        QCOMPARE(requests.size(), 0);
    }
    QCOMPARE(hintRequests, expected.staysOnTop ? 1 : 0);
    XDestroyWindow(m_screen->display(), cover);

    // Geometry, frame and full-screen state as the window was mapped with
    // them.
    XWindowAttributes attributes;
    QVERIFY(XGetWindowAttributes(m_screen->display(), window, &attributes));
    if (!expected.geometry.isNull())
        QCOMPARE(QRect(attributes.x, attributes.y, attributes.width, attributes.height), expected.geometry);
    QCOMPARE(asksNoFrame(m_screen->property(window, "_MOTIF_WM_HINTS")), expected.frameless);
    QCOMPARE(m_screen->property(window, "_NET_WM_STATE").contains(m_screen->atom("_NET_WM_STATE_FULLSCREEN")),
             expected.fullscreen);

    // The configured port is watched, and no other is touched.
    const auto calls = [this] { return serialCalls(); };
    QTRY_VERIFY_WITH_TIMEOUT(calls().contains(expected.device + " TIOCMIWAIT"), kRecordDeadlineMs);
    QVERIFY2(calls().first() == expected.device + " open", qPrintable(calls().join('\n')));
    for (const QString &call : calls())
        QVERIFY2(call.startsWith(expected.device + ' '), qPrintable("another port was touched: " + call));

    // The health record is published and the drawing count grows with frames.
    QVERIFY(readerOutput().size() == 2048);
    QTRY_VERIFY_WITH_TIMEOUT(drawCount() > 0, kRecordDeadlineMs);

    stopKiosk(window);
    QCOMPARE(calls().last(), expected.device + " close");
    QCOMPARE(readerOutput(), QStringLiteral("absent"));
}

void KioskStartTest::rootWithoutObjectEndsWithMinusOne()
{
    startKiosk(QStringLiteral(BROKEN_ROOT_PROGRAM), QByteArray("{'stayOnTop': 2}"), QByteArray());
    QVERIFY(m_kiosk->waitForFinished(kProgramDeadlineMs));
    QCOMPARE(m_kiosk->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_kiosk->exitCode(), 255);
    // The notifier was created before the screen and released on the way out.
    QCOMPARE(readerOutput(), QStringLiteral("absent"));
}

void KioskStartTest::restartAfterAKilledKiosk()
{
    QElapsedTimer clock;
    clock.start();
    startKiosk(QStringLiteral(PAVILO_PROGRAM), QByteArray(), QByteArray());
    QVERIFY(m_screen->waitForWindow(QString::fromLatin1(kTitle), clock, kProgramDeadlineMs));
    QTRY_VERIFY_WITH_TIMEOUT(drawCount() > 0, kRecordDeadlineMs);

    // Killed the way the watchdog ends a stalled kiosk: its object is left
    // behind, but with nobody holding it a reader finds no segment.
    m_kiosk->kill();
    QVERIFY(m_kiosk->waitForFinished());
    delete m_kiosk;
    m_kiosk = nullptr;
    QVERIFY(QFile::exists(QStringLiteral("/dev/shm/PvlSharedRegion2")));
    QCOMPARE(readerOutput(), QStringLiteral("absent"));
    // Marked, so that the next kiosk's record cannot be mistaken for it.
    {
        QFile left(QStringLiteral("/dev/shm/PvlSharedRegion2"));
        QVERIFY(left.open(QIODevice::ReadWrite));
        QCOMPARE(left.write(QByteArray(1024, char(0xab))), qint64(1024));
    }

    // The next start publishes a fresh record, before its window appears.
    startKiosk(QStringLiteral(PAVILO_PROGRAM), QByteArray(), QByteArray(), serialDouble());
    const Window window = m_screen->waitForWindow(QString::fromLatin1(kTitle), clock,
                                                  clock.elapsed() + kProgramDeadlineMs);
    QVERIFY(window);
    const QByteArray record = SegmentReading::take(QStringLiteral(RECORD_READER)).bytes();
    QCOMPARE(record.size(), 1024);
    QCOMPARE(record.mid(4, 28), QByteArray("PvlSharedRegion_Version_2.0", 28));
    QCOMPARE(record.mid(61, 959), QByteArray(959, '\0'));
    // Without any file, the built-in settings.
    checkStartAndStop(window, clock, builtInSettings());
}

QTEST_GUILESS_MAIN(KioskStartTest)
#include "tst_kioskstart.moc"
