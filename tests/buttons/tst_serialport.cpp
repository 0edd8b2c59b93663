// The serial layer against the device double: the names it accepts, what it
// does to a port it opens, the ports it refuses, and its modem-line wait.
#include "ButtonTestSupport.h"
#include "SerialPort.h"
#include "StopEvent.h"

#include <QElapsedTimer>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <thread>

using ButtonTest::Port;

class SerialPortTest : public QObject
{
    Q_OBJECT

private slots:
    // Each test below reads the double's Stats and drives its lines, so the run stops here when
    // the double is not in effect.
    void initTestCase() { QVERIFY2(SerialDeviceDouble::interposed(), "the device double is not in effect"); }

    void deviceFile_data();
    void deviceFile();
    void openConfiguresPort();
    void unusablePort_data();
    void unusablePort();
    void wait_data();
    void wait();
    void remembersChanges_data();
    void remembersChanges();
};

// A "\\.\COMn" name maps to /dev/ttyS(n-1), so COM12 gives /dev/ttyS11; a device path after the
// prefix passes through unchanged; any other shape, including COM0 and COM04, gives an empty
// string.
void SerialPortTest::deviceFile_data()
{
    QTest::addColumn<QString>("win32Path");
    QTest::addColumn<QString>("file");
    QTest::newRow("COM1") << "\\\\.\\COM1" << "/dev/ttyS0";
    QTest::newRow("COM4") << "\\\\.\\COM4" << "/dev/ttyS3";
    QTest::newRow("above COM9") << "\\\\.\\COM12" << "/dev/ttyS11";
    QTest::newRow("lower case, as Windows allows") << "\\\\.\\com3" << "/dev/ttyS2";
    QTest::newRow("device path after the prefix") << "\\\\.\\/dev/ttyUSB0" << "/dev/ttyUSB0";
    QTest::newRow("no prefix") << "COM4" << "";
    QTest::newRow("COM0") << "\\\\.\\COM0" << "";
    QTest::newRow("leading zero") << "\\\\.\\COM04" << "";
    QTest::newRow("not a serial port") << "\\\\.\\LPT1" << "";
    QTest::newRow("trailing text") << "\\\\.\\COM1x" << "";
    QTest::newRow("empty") << "" << "";
}

void SerialPortTest::deviceFile()
{
    QFETCH(QString, win32Path);
    QFETCH(QString, file);
    QCOMPARE(SerialPort::deviceFile(win32Path), file);
}

// Opens through the layer and checks, on the double's record, every setting the open leaves on the
// port, then that modemStatus turns the CTS and DSR lines into CtsOn and DsrOn.
void SerialPortTest::openConfiguresPort()
{
    Port device;
    {
        SerialPort port;
        QVERIFY(port.open(device.win32Path()));
        QVERIFY(port.isOpen());

        // Stats is a value, so this snapshot does not follow later changes to the device.
        const SerialDeviceDouble::Stats s = device.stats();
        QCOMPARE(s.openFlags & O_ACCMODE, O_RDWR);
        QVERIFY2(s.openFlags & O_NOCTTY, "the port must not become the controlling terminal");
        QVERIFY2(s.exclusive, "the port is held for this program alone");
        QVERIFY(s.haveSettings);
        const termios &t = s.settings;
        // 9600 baud in both directions, 8 data bits, no parity, one stop bit, no hardware or
        // software flow control, receiver on with modem control ignored, raw input without echo.
        QCOMPARE(cfgetispeed(&t), speed_t(B9600));
        QCOMPARE(cfgetospeed(&t), speed_t(B9600));
        QCOMPARE(t.c_cflag & CSIZE, tcflag_t(CS8));
        QCOMPARE(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), tcflag_t(0));
        QCOMPARE(t.c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
        QCOMPARE(t.c_iflag & (IXON | IXOFF | INPCK | ICRNL), tcflag_t(0));
        QCOMPARE(t.c_lflag & (ICANON | ECHO), tcflag_t(0));
        // A member the kiosk has no reason to change keeps what the port had.
        QCOMPARE(t.c_cflag & HUPCL, tcflag_t(HUPCL));
        QVERIFY2(s.flushedBeforeSettings, "queued data is dropped before the settings change");
        QVERIFY(s.dtr);
        QVERIFY(s.rts);

        unsigned status = 0;
        // The arguments are CTS then DSR; 1 sets a line and 0 clears it, so CTS 0 with DSR 1 must
        // read as DsrOn alone.
        SerialDeviceDouble::setLines(device.file(), 0, 1);
        QVERIFY(port.modemStatus(&status));
        QCOMPARE(status, unsigned(SerialPort::DsrOn));
        SerialDeviceDouble::setLines(device.file(), 1, 0);
        QVERIFY(port.modemStatus(&status));
        QCOMPARE(status, unsigned(SerialPort::CtsOn));
    }
    // The port has left scope here, so openNow 0 shows that its destruction closed the descriptor.
    const SerialDeviceDouble::Stats s = device.stats();
    QCOMPARE(s.openNow, 0);
    QVERIFY2(!s.readOrWritten, "nothing is read from the port or written to it");
}

// Each row names one way the open must fail; "bare name" passes the POSIX device path without the
// Win32 prefix, which deviceFile rejects.
void SerialPortTest::unusablePort_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("missing") << "missing";
    QTest::newRow("gone") << "vanished";
    QTest::newRow("held by another program") << "held";
    QTest::newRow("no modem lines") << "no modem lines";
    QTest::newRow("not a Win32 path") << "bare name";
}

void SerialPortTest::unusablePort()
{
    QFETCH(QString, fault);
    Port device;
    QString path = device.win32Path();
    if (fault == "missing")
        path = QStringLiteral("\\\\.\\/dev/ttyPVL-missing");
    else if (fault == "vanished")
        SerialDeviceDouble::vanish(device.file());
    else if (fault == "held")
        SerialDeviceDouble::setHeldElsewhere(device.file(), true);
    else if (fault == "no modem lines")
        SerialDeviceDouble::setNoModemLines(device.file(), true);
    else
        path = QString::fromStdString(device.file());

    SerialPort port;
    // For every fault the open reports failure, keeps a non-zero error and leaves no descriptor
    // open on the device.
    QVERIFY(!port.open(path));
    QVERIFY(!port.isOpen());
    QVERIFY(port.lastError() != 0);
    QCOMPARE(device.stats().openNow, 0);
}

// Pairs the event made during the wait with the result the wait must return.
void SerialPortTest::wait_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("expected");
    QTest::newRow("CTS changes") << "cts" << int(SerialPort::ModemEvent);
    QTest::newRow("DSR changes") << "dsr" << int(SerialPort::ModemEvent);
    QTest::newRow("CTS pulses") << "pulse" << int(SerialPort::ModemEvent);
    QTest::newRow("stop while waiting") << "stop" << int(SerialPort::Stopped);
    QTest::newRow("stop before the wait") << "stop first" << int(SerialPort::Stopped);
    QTest::newRow("port goes away") << "vanish" << int(SerialPort::Failed);
    QTest::newRow("another signal, then CTS") << "signal" << int(SerialPort::ModemEvent);
}

namespace {
// Because it does nothing, SIGUSR2 interrupts the thread's blocked wait instead of ending the
// process.
void ignoreSignal(int) {}
} // namespace

void SerialPortTest::wait()
{
    QFETCH(QString, action);
    QFETCH(int, expected);
    Port device;
    SerialPort port;
    QVERIFY(port.open(device.win32Path()));
    // In "stop first" the event is set before the thread starts, so the wait must return Stopped
    // without ever reaching the device (waits stays 0).
    StopEvent stop;
    if (action == "stop first")
        stop.set();

    // -1 marks a wait that has not returned yet.
    std::atomic<int> result{-1};
    std::thread waiter([&] { result = port.waitForModemEvent(stop); });
    if (action != "stop first") {
        // Once the thread is inside the double's wait, a result still at -1 shows the wait did not
        // return early.
        QVERIFY(device.waitForWatcher());
        QCOMPARE(result.load(), -1);
    }

    QElapsedTimer clock;
    clock.start();
    if (action == "cts")
        SerialDeviceDouble::setLines(device.file(), 0, -1);
    else if (action == "dsr")
        SerialDeviceDouble::setLines(device.file(), -1, 0);
    else if (action == "pulse")
        SerialDeviceDouble::pulseCts(device.file());
    else if (action == "stop")
        stop.set();
    else if (action == "vanish")
        SerialDeviceDouble::vanish(device.file());
    else if (action == "signal") {
        // The zeroed sa_flags leave out SA_RESTART, so the blocked call is interrupted rather than
        // restarted.
        struct sigaction handler = {};
        handler.sa_handler = ignoreSignal;
        sigaction(SIGUSR2, &handler, nullptr);
        // A rising wait count shows that the layer went back into the wait after the signal
        // instead of returning; only the later CTS change may end it.
        const int waitsBefore = device.stats().waits;
        pthread_kill(waiter.native_handle(), SIGUSR2);
        QVERIFY(QTest::qWaitFor([&] { return device.stats().waits > waitsBefore; }, 5000));
        QVERIFY(device.waitForWatcher());
        QCOMPARE(result.load(), -1);
        SerialDeviceDouble::setLines(device.file(), 0, -1);
    }
    waiter.join();
    QCOMPARE(result.load(), expected);
    QVERIFY2(clock.elapsed() < 3000, "the wait ends as soon as its cause happens, not at a later poll");
    // Apart from "stop first", the layer must have asked the device to wake on both CTS and DSR.
    if (action == "stop first")
        QCOMPARE(device.stats().waits, 0);
    else
        QCOMPARE(device.stats().waitMask, unsigned(TIOCM_CTS | TIOCM_DSR));
}

namespace {

// One wait of the layer on a thread of its own.
class Wait
{
public:
    // Members are built in declaration order, so m_result is already -1 before the thread can
    // write it; port and stop are taken by reference and must outlive this Wait.
    Wait(const SerialPort &port, StopEvent &stop)
        : m_stop(stop), m_thread([&port, &stop, this] { m_result = port.waitForModemEvent(stop); })
    {
    }
    // A wait that has not returned is stopped before the join; one that has returned is simply
    // joined.
    ~Wait()
    {
        // A wait that never ends would keep the test from ending.
        if (m_result.load() < 0)
            m_stop.set();
        m_thread.join();
    }
    pthread_t thread() { return m_thread.native_handle(); }
    bool ended(int timeoutMs = 5000) const
    {
        // qWaitFor keeps processing events while it polls, and gives false once timeoutMs passes
        // without a result.
        return QTest::qWaitFor([this] { return m_result.load() >= 0; }, timeoutMs);
    }
    int result() const { return m_result.load(); }

private:
    StopEvent &m_stop;
    std::atomic<int> m_result{-1};
    std::thread m_thread;
};

} // namespace

// A change that lands where no wait is in the kernel (before the first wait,
// as a wait ends, as the status is read, as a signal breaks the wait) ends
// the next wait at once, as the Win32 wait remembers it; it is taken once.
void SerialPortTest::remembersChanges_data()
{
    QTest::addColumn<QString>("when");
    QTest::newRow("after the open, before the first wait") << "open";
    QTest::newRow("as a wait ends") << "TIOCMIWAIT";
    QTest::newRow("as the status is read after a wake") << "TIOCMGET";
    QTest::newRow("as a signal breaks the wait") << "signal";
    // Between the layer's last look at the counts and the kernel's own.
    QTest::newRow("as the wait goes into the kernel") << "TIOCGICOUNT";
}

// Both lines start set; each case clears CTS at a moment when no wait is inside the kernel, then
// checks that the next wait still reports it and that a later wait does not report it again.
void SerialPortTest::remembersChanges()
{
    QFETCH(QString, when);
    Port device;
    SerialPort port;
    QVERIFY(port.open(device.win32Path()));
    unsigned status = 0;
    QVERIFY(port.modemStatus(&status));
    QCOMPARE(status, unsigned(SerialPort::CtsOn | SerialPort::DsrOn));
    StopEvent stop;

    // Done as the watcher does it: wait, read the status, wait again.
    if (when == "open") {
        // The status read above came before this change, so status still shows CtsOn and the wait
        // at the CtsOn check must bring the change.
        SerialDeviceDouble::setLines(device.file(), 0, -1);
    } else if (when == "TIOCGICOUNT") {
        // The change lands right after the layer's next interrupt-count read, so the wait that
        // follows enters the kernel after it happened.
        SerialDeviceDouble::setLinesAfterNext(device.file(), "TIOCGICOUNT", 0, -1);
    } else if (when == "signal") {
        struct sigaction handler = {};
        handler.sa_handler = ignoreSignal;
        sigaction(SIGUSR2, &handler, nullptr);
        SerialDeviceDouble::setLinesAfterNext(device.file(), "TIOCMIWAIT", 0, -1);
        // CTS is cleared just after the next TIOCMIWAIT returns, which the signal forces by
        // breaking the wait.
        Wait broken(port, stop);
        QVERIFY(device.waitForWatcher());
        pthread_kill(broken.thread(), SIGUSR2);
        QVERIFY2(broken.ended(), "the change made as the signal broke the wait was lost");
        QCOMPARE(broken.result(), int(SerialPort::ModemEvent));
    } else {
        // The DSR input wakes the first wait; CTS follows at once.
        SerialDeviceDouble::setLinesAfterNext(device.file(), when.toStdString(), 0, -1);
        // Clearing DSR wakes this first wait; the CTS change follows right after the named call.
        Wait first(port, stop);
        QVERIFY(device.waitForWatcher());
        SerialDeviceDouble::setLines(device.file(), -1, 0);
        QVERIFY(first.ended());
        QCOMPARE(first.result(), int(SerialPort::ModemEvent));
    }
    // For these two cases no read has happened since the one above, so its status still shows CTS
    // set.
    if (when != "open" && when != "TIOCGICOUNT")
        QVERIFY(port.modemStatus(&status));
    // What this status read has not seen yet, the next wait must bring.
    if (status & SerialPort::CtsOn) {
        Wait next(port, stop);
        QVERIFY2(next.ended(), "the change made while no wait was in the kernel was lost");
        QCOMPARE(next.result(), int(SerialPort::ModemEvent));
        QVERIFY(port.modemStatus(&status));
    }
    // The double no longer holds an unreported change, and CTS reads as cleared.
    QVERIFY(!SerialDeviceDouble::changePending(device.file()));
    QCOMPARE(status & SerialPort::CtsOn, 0u);

    // Taken once: the wait after it sleeps until the next change.
    {
        // This wait must stay blocked until CTS is set again, so the earlier change was reported
        // exactly once.
        Wait quiet(port, stop);
        QVERIFY(device.waitForWatcher());
        QCOMPARE(quiet.result(), -1);
        SerialDeviceDouble::setLines(device.file(), 1, -1);
        QVERIFY(quiet.ended());
        QCOMPARE(quiet.result(), int(SerialPort::ModemEvent));
    }
}

QTEST_GUILESS_MAIN(SerialPortTest)
#include "tst_serialport.moc"
