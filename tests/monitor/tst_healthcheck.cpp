// The watchdog's health check and restart rules, on the real frame, against a
// stand-in kiosk (record_writer) that writes the health segment through the
// kiosk's own layer and opens windows on the test's display. The tick and the
// local time come from the test clock, so minutes of rules pass in moments;
// every check is one WM_TIMER that the test delivers itself.
//
// Each case is a script of steps, separated by ";":
//   kiosk            start a stand-in kiosk that creates the segment
//   k CMD            a command to the newest stand-in (see record_writer.cpp)
//   frame [AS]       create the frame (its OnCreate reads, maybe launches);
//                    its kiosk path names the stand-in's program AS: link
//                    (through a link to its folder), relative (to the
//                    current folder) or long (more than 260 characters)
//   start N          the tick count = N (before the frame: its construction)
//   time HH:MM:SS    the local time
//   nightly          the nightly restart switch on
//   port             another socket holds the status port first
//   free             that socket lets go of the port
//   kill             SIGKILL the first stand-in (its segment stays unheld)
//   close            close the frame (WM_CLOSE, as E&xit does)
//   t [MS]           the clock moves on by MS (1000) and one check runs
//   b                a kiosk's copy with a frame drawn (k beat), then t
//   r CH V           one report of channel CH with state V and a copy, then t
//   s                a copy with nothing drawn (k tick), then t
//   ? KEY=VALUE ...  expectations: state, launches, main, bus, speech, gis,
//                    call (statuses), buscount, speechcount, giscount,
//                    callcount, kiosks (processes running the stand-in),
//                    top (title of the topmost window), served (1: the
//                    status port answers with the text, 0: it is closed)
// A step followed by "xN" runs N times.
#include "CMainFrame.h"
#include "ProcessList.h"
#include "TopLevelWindows.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// A program start or end on a loaded machine.
const int kDeadlineMs = 60000;

// The stand-in's program as this test runs it and as the frame's kiosk path
// names it: a copy of the test's own, since a restart ends the first process
// of the kiosk path on the machine, whoever started it.
QString &writerPathStore()
{
    static QString path;
    return path;
}

QString writerPath()
{
    return writerPathStore();
}

SYSTEMTIME localTime(int hour, int minute, int second)
{
    SYSTEMTIME t = {};
    t.wYear = 2026;
    t.wMonth = 12;
    t.wDay = 15;
    t.wDayOfWeek = 2;
    t.wHour = WORD(hour);
    t.wMinute = WORD(minute);
    t.wSecond = WORD(second);
    return t;
}

QList<qint64> runningStandIns()
{
    return processesRunning(writerPath());
}

class StandIn
{
public:
    StandIn()
    {
        m_process.setProgram(writerPath());
        m_process.setArguments({QStringLiteral("serve")});
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.setReadChannel(QProcess::StandardOutput);
        m_process.start();
    }
    ~StandIn()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(kDeadlineMs))
            m_process.kill();
        m_process.waitForFinished(kDeadlineMs);
    }
    bool started() { return m_process.waitForStarted(kDeadlineMs); }
    // The answer to one command; empty when none came.
    QString command(const QString &line)
    {
        m_process.write(line.toUtf8() + '\n');
        QElapsedTimer timer;
        timer.start();
        while (!m_process.canReadLine() && timer.elapsed() < kDeadlineMs
               && m_process.state() == QProcess::Running)
            m_process.waitForReadyRead(1000);
        return QString::fromUtf8(m_process.readLine()).trimmed();
    }
    void kill() { ::kill(pid_t(m_process.processId()), SIGKILL); }
    bool running() const { return m_process.state() == QProcess::Running; }
    qint64 pid() const { return m_process.processId(); }

private:
    QProcess m_process;
};

QString topmostTitle()
{
    Display *dpy = XOpenDisplay(nullptr);
    if (!dpy)
        return QStringLiteral("(no display)");
    // Bottom to top: the last mapped one is on top.
    const QList<TopLevelWindows::WindowId> windows = TopLevelWindows::mapped(dpy);
    const QString title = windows.isEmpty() ? QString() : TopLevelWindows::title(dpy, windows.last());
    XCloseDisplay(dpy);
    return title;
}

} // namespace

class HealthCheckTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void rules_data();
    void rules();
    void recordReadOnlyFromLiveHolder();
    void recordOfAShrinkingHolder();
    void specialFileAtTheSegmentName_data();
    void specialFileAtTheSegmentName();
    void updatedKioskIsEnded();

private:
    bool runScript(const QString &script);
    bool step(const QString &text);
    bool expect(const QString &key, const QString &value);
    bool check(DWORD milliseconds);
    QString kioskPathAs(const QString &kind);
    int launches() const;

    QTemporaryDir m_programs;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::vector<std::unique_ptr<StandIn>> m_standIns;
    std::unique_ptr<QTcpServer> m_portHolder;
    CMainFrame *m_frame = nullptr;
    bool m_nightly = false;
};

void HealthCheckTest::initTestCase()
{
    QVERIFY(m_programs.isValid());
    const QString copy = m_programs.filePath(QStringLiteral("record_writer"));
    QVERIFY(QFile::copy(QStringLiteral(RECORD_WRITER), copy));
    writerPathStore() = QFileInfo(copy).canonicalFilePath();
}

void HealthCheckTest::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    QVERIFY(QDir::setCurrent(m_dir->path()));
    TestClock::use(5000, localTime(12, 0, 0));
    m_nightly = false;
}

void HealthCheckTest::cleanup()
{
    if (m_frame)
        m_frame->DestroyWindow(); // deletes it
    m_frame = nullptr;
    m_standIns.clear();
    m_portHolder.reset();
    // Whatever the frame launched has recorded itself and ended.
    QTRY_VERIFY_WITH_TIMEOUT(runningStandIns().isEmpty(), kDeadlineMs);
    TestClock::useReal();
    QDir::setCurrent(QDir::tempPath());
    m_dir.reset();
}

QString HealthCheckTest::kioskPathAs(const QString &kind)
{
    const QString folder = QFileInfo(writerPath()).absolutePath();
    const QString name = QFileInfo(writerPath()).fileName();
    if (kind.isEmpty())
        return writerPath();
    if (kind == QLatin1String("link")) {
        // How versions are switched: the kiosk's folder through a link.
        const QString link = m_dir->filePath(QStringLiteral("kiosk"));
        if (!QFile::link(folder, link))
            return QString();
        return link + QLatin1Char('/') + name;
    }
    if (kind == QLatin1String("relative"))
        return QDir::current().relativeFilePath(writerPath());
    if (kind == QLatin1String("long")) {
        QString path = folder;
        while (path.size() < 300)
            path += QStringLiteral("/.");
        return path + QLatin1Char('/') + name;
    }
    qWarning("no such kiosk path: %s", qPrintable(kind));
    return QString();
}

int HealthCheckTest::launches() const
{
    QFile file(m_dir->filePath(QStringLiteral("launches")));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.readAll().count('\n');
}

bool HealthCheckTest::check(DWORD milliseconds)
{
    if (!m_frame) {
        qWarning("a check without a frame");
        return false;
    }
    TestClock::advance(milliseconds);
    m_frame->SendMessage(WM_TIMER, 1, 0);
    // A kiosk that the check launched has recorded itself and ended before
    // the next check, which could otherwise end it first.
    QList<qint64> own;
    for (const auto &standIn : m_standIns) {
        if (standIn->running())
            own << standIn->pid();
    }
    const bool settled = QTest::qWaitFor([&] {
        const QList<qint64> running = runningStandIns();
        return std::all_of(running.begin(), running.end(), [&](qint64 pid) { return own.contains(pid); });
    }, kDeadlineMs);
    if (!settled)
        qWarning("a launched kiosk did not end");
    return settled;
}

bool HealthCheckTest::expect(const QString &key, const QString &value)
{
    const int number = value.toInt();
    auto same = [&](int actual) {
        if (actual != number)
            qWarning("%s is %d, expected %d", qPrintable(key), actual, number);
        return actual == number;
    };
    if (key == QLatin1String("launches")) {
        // A launched stand-in records itself a moment after its start.
        (void)QTest::qWaitFor([&] { return launches() >= number; }, kDeadlineMs);
        return same(launches());
    }
    if (key == QLatin1String("kiosks")) {
        (void)QTest::qWaitFor([&] { return runningStandIns().size() == number; }, kDeadlineMs);
        return same(runningStandIns().size());
    }
    if (key == QLatin1String("top")) {
        const QString title = topmostTitle();
        if (title != value)
            qWarning("the topmost window is \"%s\"", qPrintable(title));
        return title == value;
    }
    if (key == QLatin1String("served")) {
        // The frame answers from the event loop, which runs while waiting.
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, CStatusServer::StatusPort);
        QByteArray text;
        const bool ended = QTest::qWaitFor([&] {
            text += client.readAll();
            return client.state() == QAbstractSocket::UnconnectedState;
        }, kDeadlineMs);
        text += client.readAll();
        const bool served = ended && text.startsWith("Main=") && text.endsWith('\0');
        if (!ended)
            qWarning("the status port neither answered nor refused");
        return same(served ? 1 : 0);
    }
    if (!m_frame)
        return false;
    const CStatusServer &server = m_frame->m_statusServer;
    const std::map<QString, int> values = {
        {QStringLiteral("state"), m_frame->m_state},
        {QStringLiteral("main"), server.m_mainStatus},
        {QStringLiteral("bus"), server.m_busStatus},
        {QStringLiteral("speech"), server.m_speechStatus},
        {QStringLiteral("gis"), server.m_gisStatus},
        {QStringLiteral("call"), server.m_callStatus},
        {QStringLiteral("buscount"), server.m_busCount},
        {QStringLiteral("speechcount"), server.m_speechCount},
        {QStringLiteral("giscount"), server.m_gisCount},
        {QStringLiteral("callcount"), server.m_callCount},
    };
    const auto it = values.find(key);
    if (it == values.end()) {
        qWarning("no such value: %s", qPrintable(key));
        return false;
    }
    return same(it->second);
}

bool HealthCheckTest::step(const QString &text)
{
    QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty())
        return true;
    const QString verb = words.takeFirst();
    // The newest stand-in: the one started after a restart ended the first.
    auto standIn = [&](const QString &line) {
        if (m_standIns.empty())
            return false;
        const QString answer = m_standIns.back()->command(line);
        if (!answer.startsWith(QLatin1String("ok")))
            qWarning("stand-in: \"%s\" gave \"%s\"", qPrintable(line), qPrintable(answer));
        return answer.startsWith(QLatin1String("ok"));
    };
    if (verb == QLatin1String("kiosk")) {
        m_standIns.emplace_back(new StandIn);
        return m_standIns.back()->started()
               && m_standIns.back()->command(QStringLiteral("create")) == QLatin1String("ok");
    }
    if (verb == QLatin1String("k"))
        return standIn(text.mid(2));
    if (verb == QLatin1String("frame")) {
        m_frame = new CMainFrame;
        const QString path = kioskPathAs(words.value(0));
        if (path.isEmpty())
            return false;
        m_frame->m_kioskPath = CString(path.toStdWString());
        m_frame->m_nightlyRestart = m_nightly;
        if (!m_frame->LoadFrame(128))
            return false;
        // The test runs every check itself, on its own clock.
        m_frame->KillTimer(m_frame->m_timerId);
        return m_frame->m_timerId == 1;
    }
    if (verb == QLatin1String("start")) {
        TestClock::setTick(DWORD(words.value(0).toULongLong()));
        return true;
    }
    if (verb == QLatin1String("time")) {
        const QStringList parts = words.value(0).split(QLatin1Char(':'));
        TestClock::setLocalTime(localTime(parts.value(0).toInt(), parts.value(1).toInt(), parts.value(2).toInt()));
        return true;
    }
    if (verb == QLatin1String("nightly")) {
        m_nightly = true;
        if (m_frame)
            m_frame->m_nightlyRestart = true;
        return true;
    }
    if (verb == QLatin1String("port")) {
        m_portHolder.reset(new QTcpServer);
        return m_portHolder->listen(QHostAddress::AnyIPv4, 51632);
    }
    if (verb == QLatin1String("free")) {
        m_portHolder.reset();
        return true;
    }
    if (verb == QLatin1String("kill")) {
        if (m_standIns.empty())
            return false;
        m_standIns.front()->kill();
        return QTest::qWaitFor([&] { return !m_standIns.front()->running(); }, kDeadlineMs);
    }
    if (verb == QLatin1String("close")) {
        // What E&xit does to the main window.
        const HWND window = m_frame->m_hWnd;
        m_frame->SendMessage(WM_CLOSE);
        m_frame = nullptr;
        return CWnd::FromHandle(window) == nullptr;
    }
    if (verb == QLatin1String("t"))
        return check(words.isEmpty() ? 1000 : DWORD(words.value(0).toULong()));
    if (verb == QLatin1String("b"))
        return standIn(QStringLiteral("beat")) && check(1000);
    if (verb == QLatin1String("s"))
        return standIn(QStringLiteral("tick")) && check(1000);
    if (verb == QLatin1String("r"))
        return standIn(QStringLiteral("report ") + words.join(QLatin1Char(' '))) && check(1000);
    if (verb == QLatin1String("?")) {
        bool all = true;
        for (const QString &pair : words) {
            const int at = pair.indexOf(QLatin1Char('='));
            if (!expect(pair.left(at), pair.mid(at + 1)))
                all = false;
        }
        return all;
    }
    qWarning("no such step: %s", qPrintable(text));
    return false;
}

void HealthCheckTest::rules_data()
{
    QTest::addColumn<QString>("script");

    // Start-up.
    QTest::newRow("a running kiosk is adopted, then Started at a new stamp with its window")
        << "kiosk; k window PaviloOrq; k window Other; frame; ? state=1 launches=0 top=Other;"
           "t x5; ? state=1; b; ? state=2 main=1 top=PaviloOrq launches=0 kiosks=1";
    QTest::newRow("no kiosk: launched once, Stopped for 60 s, record not read")
        << "frame; ? state=0 launches=1; kiosk; k window PaviloOrq; b; ? state=0; t x59; ? state=0 main=0;"
           "t; ? state=1 main=0; t; ? state=2 main=1 launches=1";
    QTest::newRow("a killed kiosk's segment is no record: launched at once")
        << "kiosk; kill; frame; ? state=0 launches=1";
    QTest::newRow("another version text is no record")
        << "kiosk; k tag PvlSharedRegion_Version_2.0x; frame; ? state=0 launches=1";
    QTest::newRow("an older version text is no record")
        << "kiosk; k tag PvlSharedRegion_Version_1.0; frame; ? state=0 launches=1";

    QTest::newRow("closing the monitor leaves the kiosk running")
        << "kiosk; frame; b; close; ? kiosks=1 launches=0";

    // Stamps and the window.
    QTest::newRow("new stamps without the window stay Starting..., searched at each")
        << "kiosk; k window Pavilo; frame; b x20; ? state=1 launches=0; k window PaviloOrq; b; ? state=2";
    QTest::newRow("a title differing only in case is found")
        << "kiosk; k window pAVILOoRQ; k window Other; frame; b; ? state=2 top=pAVILOoRQ";
    // A stale kiosk's window below the live one's: the top one is raised.
    QTest::newRow("of two kiosk windows the top one is brought to the front")
        << "kiosk; k window PaviloOrq; k window pAVILOoRQ; frame; ? top=pAVILOoRQ; b; ? state=2 top=pAVILOoRQ";
    QTest::newRow("a title with a trailing blank is not found")
        << "kiosk; k window \"PaviloOrq \"; frame; b x3; ? state=1";
    QTest::newRow("a title with a prefix is not found")
        << "kiosk; k window xPaviloOrq; k window \" PaviloOrq\"; frame; b x3; ? state=1";
    QTest::newRow("Started goes Starting... after more than 3 s without a stamp, back at the next")
        << "kiosk; k window PaviloOrq; frame; b; ? state=2; t x3; ? state=2; t; ? state=1;"
           "k window Other; ? top=Other; b; ? state=2 top=PaviloOrq launches=0";
    QTest::newRow("a torn copy is taken as read the second time")
        << "kiosk; k window PaviloOrq; frame; k torn 7000 9000; t; ? state=2";
    QTest::newRow("a stamp that falls back at midnight is a new stamp")
        << "kiosk; k window PaviloOrq; k stamp 86399000; frame; t; ? state=1; k stamp 400; t; ? state=2";

    // Restarts of a silent kiosk.
    QTest::newRow("restart after more than 30 s without a new stamp, Main 255")
        << "kiosk; frame; r bus 1; ? bus=1 buscount=1; t x30; ? state=1 launches=0 kiosks=1;"
           "t; ? state=0 launches=1 main=255 bus=1 buscount=1 kiosks=0";
    QTest::newRow("no record at all: restarted every 92 s")
        << "frame; ? launches=1; t x60; ? state=0; t; ? state=1; t x30; ? state=1 launches=1; t;"
           "? state=0 launches=2 main=255; t x61; t x31; ? launches=3";
    QTest::newRow("a killed kiosk: restart after 30 s")
        << "kiosk; k window PaviloOrq; frame; b; ? state=2; kill; t x3; ? state=2; t; ? state=1;"
           "t x26; ? launches=0; t; ? state=0 launches=1";

    // Channels.
    QTest::newRow("Main stale for more than 60 s: restart")
        << "kiosk; frame; b; ? main=1; s x60; ? main=1 launches=0; s; ? main=255 state=0 launches=1";
    QTest::newRow("Main count 0 at a tick above 60000 fails at once")
        << "start 70000; kiosk; frame; s; ? main=255 state=0 launches=1";
    QTest::newRow("Bus stale for more than 600 s: restart")
        << "kiosk; frame; r bus 1; ? bus=1; b x600; ? bus=1 launches=0; b; ? bus=255 state=0 launches=1";
    QTest::newRow("Bus count 0 at a tick above 600000 fails at once")
        << "start 700000; kiosk; k count draw 3; frame; b; ? main=1 bus=255 state=0 launches=1";
    // The new kiosk's stale time counts from its launch, not from the ended
    // one's last report.
    QTest::newRow("after a restart, Bus stale from the launch on")
        << "start 700000; kiosk; k count draw 3; frame; b; ? bus=255 launches=1;"
           "kiosk; k stamp 50000; k count draw 7; t x61; b; ? main=1 bus=1 launches=1; b x538; ? bus=1 launches=1;"
           "b; ? bus=255 launches=2";
    for (const auto &channel : {std::make_pair("speech", 5), std::make_pair("call", 5),
                                std::make_pair("bus", 10), std::make_pair("gis", 10)}) {
        const QString name = QLatin1String(channel.first);
        const int limit = channel.second;
        QTest::newRow(qPrintable(name + QStringLiteral(": fails at report %1 of -1").arg(limit + 1)))
            << QStringLiteral("kiosk; frame; b; r %1 -1 x%2; ? %1=0 launches=0; r %1 -1; ? %1=255 state=0 "
                              "launches=1 %1count=%3")
                   .arg(name).arg(limit).arg(limit + 1);
        QTest::newRow(qPrintable(name + QStringLiteral(": a report of 0 starts the run again")))
            << QStringLiteral("kiosk; frame; b; r %1 -1 x%2; r %1 0; ? %1=1; r %1 -1 x%2; ? %1=0 launches=0;"
                              "b x3; ? %1=0; r %1 -1; ? %1=255 launches=1")
                   .arg(name).arg(limit);
        // The kiosk launched by the restart is a new one: its first
        // negative report starts a run of its own.
        QTest::newRow(qPrintable(name + QStringLiteral(": a restart starts the run anew")))
            << QStringLiteral("kiosk; frame; b; r %1 -1 x%2; r %1 -1; ? %1=255 launches=1 kiosks=0;"
                              "kiosk; t x61; ? state=1; k count draw 5; r %1 -1; ? %1=0 launches=1;"
                              "r %1 -1 x%3; ? %1=0 launches=1; r %1 -1; ? %1=255 launches=2")
                   .arg(name).arg(limit).arg(limit - 1);
        QTest::newRow(qPrintable(name + QStringLiteral(": any negative byte is a failure (-128)")))
            << QStringLiteral("kiosk; frame; b; r %1 -128 x%2; ? %1=0; r %1 200; ? %1=255 launches=1")
                   .arg(name).arg(limit);
    }
    QTest::newRow("channels after a failed one keep their values")
        << "kiosk; frame; b; r gis 1; r call -1; ? gis=1 giscount=1 call=0 callcount=1;"
           "r speech -1 x5; k report gis -1; k report call 1; r speech -1;"
           "? speech=255 speechcount=6 gis=1 giscount=1 call=0 callcount=1 launches=1";
    QTest::newRow("channels after a failed Main keep their values")
        << "kiosk; frame; b; r bus 1; ? bus=1 buscount=1; s x59; ? main=1 bus=1 buscount=1 launches=0;"
           "k count bus 7; k state bus -1; s; ? main=255 bus=1 buscount=1 launches=1";
    QTest::newRow("a silent record leaves the other channels alone")
        << "kiosk; frame; b; r speech -1; ? speech=0 speechcount=1; t x31; ? main=255 speech=0 speechcount=1";

    // The nightly restart.
    QTest::newRow("nightly: once across 03 to 04")
        << "nightly; time 03:59:57; kiosk; frame; b x2; ? launches=0; b; ? state=0 launches=1;"
           "t x60; ? launches=1";
    QTest::newRow("nightly: off, no restart")
        << "time 03:59:57; kiosk; frame; b x5; ? launches=0 state=1";
    QTest::newRow("nightly: no check across 04:00, no restart")
        << "nightly; time 02:59:00; kiosk; frame; b; time 05:01:00; b; b; ? launches=0";
    QTest::newRow("nightly: checks stopped at 03:50, back at 04:10, restart then")
        << "nightly; time 03:50:00; kiosk; frame; b; time 04:10:00; ? launches=0; b; ? launches=1 state=0";
    QTest::newRow("nightly: from Stopped as well")
        << "nightly; time 03:59:58; frame; ? launches=1 state=0; t x3; ? launches=2 state=0";

    // The tick counter's wrap.
    QTest::newRow("wrap: no restart before the limit across 2^32")
        << "start 4294957296; kiosk; k count bus 1; k window PaviloOrq; frame; b; ? state=2; t x30; ? launches=0 state=1;"
           "t; ? launches=1 state=0";
    QTest::newRow("wrap: Stopped's 60 s across 2^32")
        << "start 4294937296; frame; ? launches=1; t x60; ? state=0; t; ? state=1";
    QTest::newRow("wrap: Main stale across 2^32")
        << "start 4294962296; kiosk; k count bus 1; frame; b; s x60; ? main=1 launches=0; s; ? main=255 launches=1";

    // Which process a restart ends.
    QTest::newRow("two kiosks: one ended per restart")
        << "kiosk; kiosk; frame; ? kiosks=2; t x31; ? launches=1 kiosks=1; t x61; t x31; ? launches=2 kiosks=0";
    for (const char *kind : {"link", "relative", "long"}) {
        QTest::newRow(qPrintable(QStringLiteral("a kiosk path %1: the kiosk gone silent is ended").arg(QLatin1String(kind))))
            << QStringLiteral("kiosk; k window PaviloOrq; frame %1; b; ? state=2 kiosks=1; t x30; ? launches=0 kiosks=1;"
                              "t; ? state=0 launches=1 kiosks=0").arg(QLatin1String(kind));
    }
    QTest::newRow("a kiosk that lets go of its segment: restart after 30 s, the kiosk ended")
        << "kiosk; frame; ? kiosks=1; k release; t x30; ? launches=0 kiosks=1; t; ? launches=1 kiosks=0";

    // The status server holds the state at ERROR.
    QTest::newRow("status port taken: ERROR after every check, restarts go on")
        << "port; kiosk; k window PaviloOrq; frame; t; ? state=3; b; ? state=3 main=1; b; ? state=3;"
           "t x31; ? state=3 launches=1";
    // Held by a connection or its TIME-WAIT for a while: tried every 10 s.
    QTest::newRow("status port free again: listening at the next try, then as after a start that listened")
        << "port; kiosk; k window PaviloOrq; frame; t x5; ? state=3; free; t x4; ? state=3 served=0; t; ? state=1 served=1;"
           "b; ? state=2; t x31; ? state=0 launches=1; t; ? state=0";
    QTest::newRow("status port free again while Started")
        << "port; kiosk; k window PaviloOrq; frame; b x9; ? state=3; free; b; ? state=2 launches=0";
    QTest::newRow("status port taken: no record read from the check after a launch on")
        << "port; frame; ? launches=1; t; ? state=3; kiosk; k window PaviloOrq; k window Other; ? top=Other;"
           "b; ? state=3 top=PaviloOrq; k window Other; b; ? top=PaviloOrq; t x31; ? launches=2";
}

void HealthCheckTest::rules()
{
    QFETCH(QString, script);
    QVERIFY(runScript(script));
}

bool HealthCheckTest::runScript(const QString &script)
{
    for (QString text : script.split(QLatin1Char(';'))) {
        text = text.trimmed();
        int times = 1;
        const QRegularExpression repeat(QStringLiteral("^(.*) x(\\d+)$"));
        const QRegularExpressionMatch match = repeat.match(text);
        if (match.hasMatch()) {
            text = match.captured(1);
            times = match.captured(2).toInt();
        }
        for (int i = 0; i < times; ++i) {
            if (!step(text)) {
                qWarning("step \"%s\" (round %d of %d) of: %s", qPrintable(text), i + 1, times,
                         qPrintable(script));
                return false;
            }
        }
    }
    return true;
}

// The monitor's read holds the segment for a moment only: a kiosk that lets
// go of it afterwards removes it, and nothing is left that a new kiosk would
// have to replace.
void HealthCheckTest::recordReadOnlyFromLiveHolder()
{
    StandIn kiosk;
    QVERIFY(kiosk.started());
    QCOMPARE(kiosk.command(QStringLiteral("create")), QStringLiteral("ok"));
    QCOMPARE(kiosk.command(QStringLiteral("stamp 4242")), QStringLiteral("ok"));
    BusStopStateRecord record = {};
    QVERIFY(CMainFrame::ReadSharedRecord(record));
    QCOMPARE(record.writeTime, 4242);
    QVERIFY(QFile::exists(QStringLiteral("/dev/shm/PvlSharedRegion2")));
    QCOMPARE(kiosk.command(QStringLiteral("release")), QStringLiteral("ok"));
    QVERIFY(!QFile::exists(QStringLiteral("/dev/shm/PvlSharedRegion2")));
    QVERIFY(!CMainFrame::ReadSharedRecord(record));
    QCOMPARE(record.writeTime, 4242);
}

// A holder that cuts its live segment to nothing and grows it back while the
// monitor reads: a short object is no record, never a fault.
void HealthCheckTest::recordOfAShrinkingHolder()
{
    StandIn kiosk;
    QVERIFY(kiosk.started());
    QCOMPARE(kiosk.command(QStringLiteral("create")), QStringLiteral("ok"));
    QCOMPARE(kiosk.command(QStringLiteral("stamp 4242")), QStringLiteral("ok"));
    std::atomic<bool> stop(false);
    std::atomic<int> reads(0);
    std::thread reader([&] {
        while (!stop) {
            BusStopStateRecord record = {};
            CMainFrame::ReadSharedRecord(record);
            ++reads;
        }
    });
    const QString answer = kiosk.command(QStringLiteral("flicker 20000"));
    stop = true;
    reader.join();
    QCOMPARE(answer, QStringLiteral("ok"));
    QVERIFY(reads > 0);
    BusStopStateRecord record = {};
    QVERIFY(CMainFrame::ReadSharedRecord(record));
    QCOMPARE(record.writeTime, 4242);
}

void HealthCheckTest::specialFileAtTheSegmentName_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("a FIFO") << "fifo";
    QTest::newRow("a link to a held record") << "link";
}

// What any local account can put at the segment's name while it is free is
// no record: the read neither blocks nor follows it, at start and in the
// checks, and the kiosk is launched and restarted as without a record.
void HealthCheckTest::specialFileAtTheSegmentName()
{
    QFETCH(QString, kind);
    const QByteArray name = "/dev/shm/PvlSharedRegion2";
    const QByteArray target = "/dev/shm/PvlSharedRegionTarget";
    struct Remove
    {
        QByteArray name, target;
        int held = -1;
        ~Remove()
        {
            unlink(name.constData());
            unlink(target.constData());
            if (held >= 0)
                ::close(held);
        }
    } remove{name, target};
    // What a killed kiosk of an earlier case left there.
    unlink(name.constData());
    if (kind == QLatin1String("fifo")) {
        QCOMPARE(mkfifo(name.constData(), 0600), 0);
    } else {
        // A record that would pass, held as a kiosk holds one.
        const int fd = open(target.constData(), O_RDWR | O_CREAT | O_EXCL, 0600);
        QVERIFY(fd >= 0);
        remove.held = fd;
        BusStopStateRecord record = {};
        std::strcpy(record.versionTag, BUS_STOP_STATE_RECORD_VERSION);
        record.writeTime = record.writeTimeCopy = 4242;
        QCOMPARE(pwrite(fd, &record, sizeof record, 0), ssize_t(sizeof record));
        QCOMPARE(flock(fd, LOCK_SH), 0);
        QCOMPARE(symlink("PvlSharedRegionTarget", name.constData()), 0);
    }

    // The read on a thread of its own, so that a read that blocks fails the
    // case instead of holding the run; a writer lets it go.
    std::atomic<bool> done(false);
    bool read = true;
    std::thread reader([&] {
        BusStopStateRecord record = {};
        read = CMainFrame::ReadSharedRecord(record);
        done = true;
    });
    const bool returned = QTest::qWaitFor([&] { return done.load(); }, kDeadlineMs);
    if (!returned) {
        const int writer = open(name.constData(), O_WRONLY | O_NONBLOCK);
        reader.join();
        if (writer >= 0)
            ::close(writer);
        QFAIL("the read blocked");
    }
    reader.join();
    QVERIFY(!read);

    QVERIFY(runScript("frame; ? state=0 launches=1; t x61; ? state=1; t x30; ? launches=1; t; ? state=0 launches=2"));
}

// A kiosk updated in place (a copy, then a rename over its program) still
// runs from the kiosk path: a restart ends it.
void HealthCheckTest::updatedKioskIsEnded()
{
    QVERIFY(runScript("kiosk; frame; b; ? launches=0"));
    const QString fresh = writerPath() + QStringLiteral(".new");
    QVERIFY(QFile::copy(QStringLiteral(RECORD_WRITER), fresh));
    QCOMPARE(::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(writerPath()).constData()), 0);
    QVERIFY(runScript("t x30; ? launches=0; t; ? state=0 launches=1"));
    QTRY_VERIFY_WITH_TIMEOUT(!m_standIns.front()->running(), kDeadlineMs);
}

QTEST_MAIN(HealthCheckTest)
#include "tst_healthcheck.moc"
