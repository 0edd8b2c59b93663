// Starts the real kiosk program on a display of its own and looks at it from
// outside, as the watchdog and the X server see it.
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

// One connection to the display, watching every top-level window.
class DisplayWatch
{
public:
    DisplayWatch() : m_dpy(XOpenDisplay(nullptr))
    {
        if (m_dpy)
            XSelectInput(m_dpy, root(), SubstructureNotifyMask);
    }
    ~DisplayWatch()
    {
        if (m_dpy)
            XCloseDisplay(m_dpy);
    }
    bool isOpen() const { return m_dpy != nullptr; }
    Window root() const { return DefaultRootWindow(m_dpy); }
    Display *display() const { return m_dpy; }

    QString title(Window w) const
    {
        for (const char *property : {"_NET_WM_NAME", "WM_NAME"}) {
            Atom type;
            int format;
            unsigned long count, rest;
            unsigned char *data = nullptr;
            if (XGetWindowProperty(m_dpy, w, XInternAtom(m_dpy, property, False), 0, 256, False,
                                   AnyPropertyType, &type, &format, &count, &rest, &data) == Success
                && data) {
                const QString text = QString::fromUtf8(reinterpret_cast<char *>(data), int(count));
                XFree(data);
                if (!text.isEmpty())
                    return text;
            }
        }
        return QString();
    }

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
            if (event.type == MapNotify && title(event.xmap.window) == wanted)
                return event.xmap.window;
        }
        return 0;
    }

    // Position in the stacking order, bottom first; -1 when not a top-level.
    int stackIndex(Window w) const
    {
        Window rootReturn, parent, *children = nullptr;
        unsigned int count = 0;
        int index = -1;
        if (XQueryTree(m_dpy, root(), &rootReturn, &parent, &children, &count)) {
            for (unsigned int i = 0; i < count; ++i)
                if (children[i] == w)
                    index = int(i);
            XFree(children);
        }
        return index;
    }

    Window openCoveringWindow()
    {
        const Window w = XCreateSimpleWindow(m_dpy, root(), 0, 0, 300, 300, 0, 0, 0);
        XStoreName(m_dpy, w, "cover");
        XMapRaised(m_dpy, w);
        XSync(m_dpy, False);
        return w;
    }

    void close(Window w)
    {
        XEvent event = {};
        event.xclient.type = ClientMessage;
        event.xclient.window = w;
        event.xclient.message_type = XInternAtom(m_dpy, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(XInternAtom(m_dpy, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(m_dpy, w, False, NoEventMask, &event);
        XFlush(m_dpy);
    }

private:
    Display *m_dpy;
};

QString readerOutput()
{
    QProcess reader;
    reader.start(QStringLiteral(RECORD_READER), QStringList());
    reader.waitForFinished();
    return QString::fromLatin1(reader.readAllStandardOutput().trimmed());
}

quint32 drawCount(const QString &hex)
{
    const QByteArray bytes = QByteArray::fromHex(hex.toLatin1());
    if (bytes.size() != 1024)
        return 0;
    return quint8(bytes[36]) | quint8(bytes[37]) << 8 | quint8(bytes[38]) << 16
           | quint32(quint8(bytes[39])) << 24;
}

} // namespace

class KioskStartTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void windowAndRecord_data();
    void windowAndRecord();
    void keepOnTop_data();
    void keepOnTop();
    void serialPortWatched_data();
    void serialPortWatched();
    void rootWithoutObjectEndsWithMinusOne();
    void restartAfterAKilledKiosk();

private:
    void startKiosk(const QString &program, const QByteArray &config, const QByteArray &schedule,
                    const QProcessEnvironment &extra = QProcessEnvironment());
    void stopKiosk(Window window);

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
    m_screen->close(window);
    QVERIFY(m_kiosk->waitForFinished(kProgramDeadlineMs));
    QCOMPARE(m_kiosk->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_kiosk->exitCode(), 0);
}

void KioskStartTest::windowAndRecord_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QByteArray>("schedule");
    QTest::addColumn<QRect>("geometry");

    const QRect standard(0, 0, 720, 1024);
    QTest::newRow("no configuration file") << QByteArray() << QByteArray() << standard;
    QTest::newRow("broken configuration file") << QByteArray("{'windowWidth': 500,") << QByteArray()
                                               << standard;
    QTest::newRow("binary junk as configuration") << QByteArray("\x89PNG\r\n\x1a\n\0\0", 10)
                                                  << QByteArray() << standard;
    QTest::newRow("broken schedule") << QByteArray() << QByteArray("[{'start': ") << standard;
    QTest::newRow("only stayOnTop") << QByteArray("{'stayOnTop': 2}") << QByteArray() << standard;
    QTest::newRow("configured geometry")
        << QByteArray("{\"windowX\": 10, \"windowY\": 20, \"windowWidth\": 500, \"windowHeight\": 600}")
        << QByteArray("[]") << QRect(10, 20, 500, 600);
}

void KioskStartTest::windowAndRecord()
{
    QFETCH(QByteArray, config);
    QFETCH(QByteArray, schedule);
    QFETCH(QRect, geometry);

    QElapsedTimer clock;
    clock.start();
    startKiosk(QStringLiteral(PAVILO_PROGRAM), config, schedule);
    const Window window =
        m_screen->waitForWindow(QString::fromLatin1(kTitle), clock, kProgramDeadlineMs);
    QVERIFY2(window, "the kiosk window did not appear");

    XWindowAttributes attributes;
    QVERIFY(XGetWindowAttributes(m_screen->display(), window, &attributes));
    QCOMPARE(QRect(attributes.x, attributes.y, attributes.width, attributes.height), geometry);

    // The health record is published and the drawing count grows with frames.
    QVERIFY(readerOutput().size() == 2048);
    QTRY_VERIFY_WITH_TIMEOUT(drawCount(readerOutput()) > 0, kRecordDeadlineMs);

    stopKiosk(window);
    QCOMPARE(readerOutput(), QStringLiteral("absent"));
}

void KioskStartTest::keepOnTop_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<bool>("raised");

    QTest::newRow("2") << QByteArray("{'stayOnTop': 2}") << true;
    QTest::newRow("2.7") << QByteArray("{'stayOnTop': 2.7}") << true;
    QTest::newRow("text 2") << QByteArray("{'stayOnTop': '2'}") << false;
    QTest::newRow("1") << QByteArray("{'stayOnTop': 1}") << false;
    QTest::newRow("absent") << QByteArray("{}") << false;
}

void KioskStartTest::keepOnTop()
{
    QFETCH(QByteArray, config);
    QFETCH(bool, raised);

    QElapsedTimer clock;
    clock.start();
    startKiosk(QStringLiteral(PAVILO_PROGRAM), config, QByteArray());
    const Window window =
        m_screen->waitForWindow(QString::fromLatin1(kTitle), clock, kProgramDeadlineMs);
    QVERIFY2(window, "the kiosk window did not appear");
    const qint64 mappedAt = clock.elapsed();

    // Another window opens over the kiosk right after it appears.
    const Window cover = m_screen->openCoveringWindow();
    QVERIFY(m_screen->stackIndex(cover) > m_screen->stackIndex(window));

    // The timer raises it once a second. Awaited with a generous deadline
    // when it is due; when it is not, watched over several of its ticks.
    // Every raise also asks a window manager for the above state, a message
    // to the root window that this connection sees: those messages give the
    // timer's pace.
    const Atom wmState = XInternAtom(m_screen->display(), "_NET_WM_STATE", False);
    qint64 raisedAfter = -1;
    QVector<qint64> requests;
    const qint64 until = mappedAt + (raised ? 60000 : 5000);
    XEvent event;
    while ((raised ? requests.size() < 4 : true) && m_screen->nextEvent(event, clock, until)) {
        if (event.type == ClientMessage && event.xclient.window == window
            && event.xclient.message_type == wmState && (raisedAfter >= 0 || !raised))
            requests.append(clock.elapsed());
        if (event.type == ConfigureNotify && raisedAfter < 0
            && m_screen->stackIndex(window) > m_screen->stackIndex(cover))
            raisedAfter = clock.elapsed() - mappedAt;
    }

    if (raisedAfter >= 0)
        qInfo("raised %lld ms after the window appeared", raisedAfter);
    if (raised) {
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
    XDestroyWindow(m_screen->display(), cover);
    stopKiosk(window);
}

void KioskStartTest::serialPortWatched_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QString>("device");
    QTest::newRow("COM12") << QByteArray("{'serialPortName': 'COM12'}") << "/dev/ttyS11";
    QTest::newRow("not a text gives COM1") << QByteArray("{'serialPortName': 3}") << "/dev/ttyS0";
    QTest::newRow("a device path") << QByteArray("{'serialPortName': '/dev/ttyUSB3'}") << "/dev/ttyUSB3";
}

// The kiosk watches the configured port from start to end: the device double,
// loaded into the kiosk, stands in for every port a row can name and notes
// each call on them.
void KioskStartTest::serialPortWatched()
{
    QFETCH(QByteArray, config);
    QFETCH(QString, device);

    const QString log = m_dir->filePath(QStringLiteral("serial.log"));
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(SERIAL_DEVICE_DOUBLE));
    extra.insert(QStringLiteral("SERIAL_DEVICE_DOUBLE_DEVICES"),
                 QStringLiteral("/dev/ttyS0:/dev/ttyS11:/dev/ttyUSB3"));
    extra.insert(QStringLiteral("SERIAL_DEVICE_DOUBLE_LOG"), log);
    const auto calls = [&] {
        QFile file(log);
        file.open(QIODevice::ReadOnly);
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    };

    QElapsedTimer clock;
    clock.start();
    startKiosk(QStringLiteral(PAVILO_PROGRAM), config, QByteArray(), extra);
    const Window window =
        m_screen->waitForWindow(QString::fromLatin1(kTitle), clock, kProgramDeadlineMs);
    QVERIFY2(window, "the kiosk window did not appear");
    QTRY_VERIFY_WITH_TIMEOUT(calls().contains(device + " TIOCMIWAIT"), kRecordDeadlineMs);
    QVERIFY2(calls().first() == device + " open", qPrintable(calls().join('\n')));
    for (const QString &call : calls())
        QVERIFY2(call.startsWith(device + ' '), qPrintable("another port was touched: " + call));

    stopKiosk(window);
    QCOMPARE(calls().last(), device + " close");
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
    QTRY_VERIFY_WITH_TIMEOUT(drawCount(readerOutput()) > 0, kRecordDeadlineMs);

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
    startKiosk(QStringLiteral(PAVILO_PROGRAM), QByteArray(), QByteArray());
    const Window window = m_screen->waitForWindow(QString::fromLatin1(kTitle), clock,
                                                  clock.elapsed() + kProgramDeadlineMs);
    QVERIFY(window);
    const QByteArray record = QByteArray::fromHex(readerOutput().toLatin1());
    QCOMPARE(record.size(), 1024);
    QCOMPARE(record.mid(4, 28), QByteArray("PvlSharedRegion_Version_2.0", 28));
    QCOMPARE(record.mid(61, 959), QByteArray(959, '\0'));
    QTRY_VERIFY_WITH_TIMEOUT(drawCount(readerOutput()) > 0, kRecordDeadlineMs);
    stopKiosk(window);
    QCOMPARE(readerOutput(), QStringLiteral("absent"));
}

QTEST_GUILESS_MAIN(KioskStartTest)
#include "tst_kioskstart.moc"
