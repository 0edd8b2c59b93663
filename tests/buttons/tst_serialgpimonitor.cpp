// The modem-line watcher thread against the device double: which levels it
// reports, and how it stops, gives way to a new watcher and survives a port
// that goes away or cannot be had.
#include "ButtonTestSupport.h"
#include "KvSerialGPIMonitor.h"

#include <QElapsedTimer>
#include <QtTest>

#include <memory>

// A stop ends the kernel wait at once; a watcher that only noticed it at
// its next poll or time-out would take far longer than this, while a loaded
// machine may still take a good part of a second to schedule the thread.
static const int kStopMs = 2000;

using ButtonTest::Port;

namespace {

// Takes the watcher's signals on this thread, as the button source does.
class LevelLog : public QObject
{
public:
    explicit LevelLog(KvSerialGPIMonitor *monitor)
    {
        connect(monitor, &KvSerialGPIMonitor::dsrChanged, this,
                [this](bool state) { entries << (state ? "dsr1" : "dsr0"); }, Qt::QueuedConnection);
        connect(monitor, &KvSerialGPIMonitor::ctsChanged, this,
                [this](bool state) { entries << (state ? "cts1" : "cts0"); }, Qt::QueuedConnection);
    }
    QStringList entries;
};

} // namespace

class SerialGPIMonitorTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(SerialDeviceDouble::interposed(), "the device double is not in effect"); }

    void levels_data();
    void levels();
    void closeEdges_data();
    void closeEdges();
    void destroyWhileWaiting();
    void vanishedPortDoesNotSpin();
    void unusablePort_data();
    void unusablePort();
};

void SerialGPIMonitorTest::levels_data()
{
    QTest::addColumn<int>("ctsAtStart");
    QTest::addColumn<int>("dsrAtStart");
    QTest::addColumn<int>("failedFirstReads");
    // Each step: "cts=N", "dsr=N", "both=N" (one event), "pulse" (CTS cleared
    // and set again before a read), "fail" (the next status read fails).
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("press and release of CTS")
        << 1 << 1 << 0 << QStringList{"cts=0", "cts=1"} << QStringList{"cts0", "cts1"};
    QTest::newRow("input cleared at start is not reported")
        << 0 << 1 << 0 << QStringList{"dsr=0", "cts=1"} << QStringList{"dsr0", "cts1"};
    QTest::newRow("both inputs before one read: DSR first")
        << 1 << 1 << 0 << QStringList{"both=0", "both=1"}
        << QStringList{"dsr0", "cts0", "dsr1", "cts1"};
    QTest::newRow("change reverted before the read")
        << 1 << 1 << 0 << QStringList{"pulse", "dsr=0"} << QStringList{"dsr0"};
    QTest::newRow("failed first read leaves both set")
        << 0 << 1 << 1 << QStringList{"dsr=0"} << QStringList{"dsr0", "cts0"};
    QTest::newRow("failed read after a wake is ignored")
        << 1 << 1 << 0 << QStringList{"fail", "cts=0", "dsr=0"} << QStringList{"dsr0", "cts0"};
}

void SerialGPIMonitorTest::levels()
{
    QFETCH(int, ctsAtStart);
    QFETCH(int, dsrAtStart);
    QFETCH(int, failedFirstReads);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, expected);

    Port device;
    SerialDeviceDouble::setLines(device.file(), ctsAtStart, dsrAtStart);
    SerialDeviceDouble::failStatusReads(device.file(), failedFirstReads);
    KvSerialGPIMonitor monitor(device.win32Path());
    LevelLog log(&monitor);
    monitor.start();
    QVERIFY(device.waitForWatcher());

    for (const QString &step : steps) {
        const int level = step.section('=', 1).toInt();
        if (step == "pulse")
            QVERIFY(device.pulseCts());
        else if (step == "fail")
            SerialDeviceDouble::failStatusReads(device.file(), 1);
        else if (step.startsWith("cts="))
            QVERIFY(device.setLines(level, -1));
        else if (step.startsWith("dsr="))
            QVERIFY(device.setLines(-1, level));
        else if (step.startsWith("both="))
            QVERIFY(device.setLines(level, level));
        else
            QFAIL(qPrintable("unknown step " + step));
    }
    QCOMPARE(log.entries, expected);
}

// Contact bounce and a hand going from one button to the other make edges a
// few microseconds apart: the second one lands while the watcher is between
// two waits. Every such change is reported, try after try.
void SerialGPIMonitorTest::closeEdges_data()
{
    QTest::addColumn<QString>("when");
    QTest::newRow("emergency pressed as the watcher starts") << "start";
    QTest::newRow("emergency pressed as the wait ends") << "TIOCMIWAIT";
    QTest::newRow("emergency pressed as the status is read") << "TIOCMGET";
}

void SerialGPIMonitorTest::closeEdges()
{
    QFETCH(QString, when);
    const int tries = 200;
    for (int i = 0; i < tries; ++i) {
        Port device;
        QStringList expected;
        if (when == "start") {
            // Read as set at start, cleared before the first wait.
            SerialDeviceDouble::setLinesAfterNext(device.file(), "TIOCMGET", 0, -1);
            expected << "cts0";
        }
        KvSerialGPIMonitor monitor(device.win32Path());
        LevelLog log(&monitor);
        monitor.start();
        QVERIFY(device.waitForWatcher());
        if (when != "start") {
            // The voice-search button is let go, the emergency button goes
            // down at once after it.
            QVERIFY(device.setLines(-1, 0));
            SerialDeviceDouble::setLinesAfterNext(device.file(), when.toStdString(), 0, -1);
            SerialDeviceDouble::setLines(device.file(), -1, 1);
            expected << "dsr0" << "dsr1" << "cts0";
        }
        QVERIFY2(QTest::qWaitFor([&] { return log.entries.size() >= expected.size(); }, 5000),
                 qPrintable(QString("try %1: %2").arg(i).arg(log.entries.join(' '))));
        QCOMPARE(log.entries, expected);
    }
}

void SerialGPIMonitorTest::destroyWhileWaiting()
{
    Port device;
    auto first = std::make_unique<KvSerialGPIMonitor>(device.win32Path());
    first->start();
    QVERIFY(device.waitForWatcher());

    QElapsedTimer clock;
    clock.start();
    first.reset();
    QVERIFY2(clock.elapsed() < kStopMs, qPrintable(QString("took %1 ms").arg(clock.elapsed())));
    QCOMPARE(device.stats().openNow, 0);
    QCOMPARE(device.stats().waitingNow, 0);

    // The port is free again at once: a new watcher has it and reports.
    KvSerialGPIMonitor second(device.win32Path());
    LevelLog log(&second);
    second.start();
    QVERIFY(device.waitForWatcher());
    QCOMPARE(device.stats().opens, 2);
    QCOMPARE(device.stats().failedOpens, 0);
    QVERIFY(device.setLines(0, -1));
    QCOMPARE(log.entries, QStringList{"cts0"});
}

void SerialGPIMonitorTest::vanishedPortDoesNotSpin()
{
    Port device;
    auto monitor = std::make_unique<KvSerialGPIMonitor>(device.win32Path());
    LevelLog log(monitor.get());
    monitor->start();
    QVERIFY(device.waitForWatcher());
    const pthread_t thread = device.stats().waiter;
    const double cpuBefore = ButtonTest::threadCpuMs(thread);
    const int waitsBefore = device.stats().waits;

    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^Serial port wait failed:"));
    SerialDeviceDouble::vanish(device.file());
    // Long enough for a spinning thread to make thousands of attempts.
    QTest::qWait(1200);
    const int attempts = device.stats().waits - waitsBefore;
    const double cpu = ButtonTest::threadCpuMs(thread) - cpuBefore;
    QVERIFY2(attempts >= 1 && attempts <= 5, qPrintable(QString("%1 attempts").arg(attempts)));
    QVERIFY2(cpu < 50, qPrintable(QString("%1 ms of processor time").arg(cpu)));

    QElapsedTimer clock;
    clock.start();
    monitor.reset();
    QVERIFY2(clock.elapsed() < kStopMs, qPrintable(QString("stop took %1 ms").arg(clock.elapsed())));
    QCOMPARE(device.stats().openNow, 0);
    QVERIFY(log.entries.isEmpty());
}

void SerialGPIMonitorTest::unusablePort_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("missing") << "missing";
    QTest::newRow("held by another program") << "held";
    QTest::newRow("no modem lines") << "no modem lines";
}

void SerialGPIMonitorTest::unusablePort()
{
    QFETCH(QString, fault);
    Port device;
    QString path = device.win32Path();
    if (fault == "missing")
        path = QStringLiteral("\\\\.\\/dev/ttyPVL-missing");
    else if (fault == "held")
        SerialDeviceDouble::setHeldElsewhere(device.file(), true);
    else
        SerialDeviceDouble::setNoModemLines(device.file(), true);

    auto monitor = std::make_unique<KvSerialGPIMonitor>(path);
    LevelLog log(monitor.get());
    monitor->start();
    QVERIFY2(monitor->wait(5000), "the watcher gives up on a port it cannot use");
    SerialDeviceDouble::setLines(device.file(), 0, 0);
    QCoreApplication::processEvents();

    QElapsedTimer clock;
    clock.start();
    monitor.reset();
    QVERIFY2(clock.elapsed() < kStopMs, qPrintable(QString("stop took %1 ms").arg(clock.elapsed())));
    QVERIFY(log.entries.isEmpty());
    QCOMPARE(device.stats().openNow, 0);
    QCOMPARE(device.stats().waits, 0);
}

QTEST_GUILESS_MAIN(SerialGPIMonitorTest)
#include "tst_serialgpimonitor.moc"
