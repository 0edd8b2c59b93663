#pragma once

// What the serial tests share: a device of the double for each test, and a
// way to wait until the watcher thread has taken in a line change.

#include "SerialDeviceDouble.h"

#include <QCoreApplication>
#include <QString>
#include <QtTest>

#include <chrono>
#include <ctime>
#include <string>
#include <thread>

namespace ButtonTest {

// A device of the double, made fresh for one test and named for it alone.
class Port
{
public:
    Port()
    {
        static int serial = 0;
        m_file = "/dev/ttyPVL" + std::to_string(++serial);
        SerialDeviceDouble::addDevice(m_file);
    }
    ~Port() { SerialDeviceDouble::removeDevice(m_file); }

    const std::string &file() const { return m_file; }
    // The name as the kiosk's configuration gives it to the watcher.
    QString win32Path() const { return QStringLiteral("\\\\.\\") + QString::fromStdString(m_file); }
    SerialDeviceDouble::Stats stats() const { return SerialDeviceDouble::stats(m_file); }

    // True once a watcher sleeps in its wait.
    bool waitForWatcher(int timeoutMs = 5000) const
    {
        return QTest::qWaitFor([this] { return stats().waitingNow == 1; }, timeoutMs);
    }

    // Changes the lines and returns once the watcher has read the status and
    // sleeps again, with what it emitted delivered to this thread.
    bool setLines(int cts, int dsr) const
    {
        const int reads = stats().statusReads;
        SerialDeviceDouble::setLines(m_file, cts, dsr);
        return settle(reads);
    }
    bool pulseCts() const
    {
        const int reads = stats().statusReads;
        SerialDeviceDouble::pulseCts(m_file);
        return settle(reads);
    }

    // The same without running this thread's events: what the watcher
    // emitted stays queued (deliver() hands it over), and no timer of this
    // thread can fire meanwhile, however long the machine takes.
    bool setLinesQuietly(int cts, int dsr) const
    {
        const int reads = stats().statusReads;
        SerialDeviceDouble::setLines(m_file, cts, dsr);
        return waitQuietly([&](const SerialDeviceDouble::Stats &s) {
            return s.statusReads > reads && s.waitingNow == 1;
        });
    }
    bool pulseCtsQuietly() const
    {
        const int reads = stats().statusReads;
        SerialDeviceDouble::pulseCts(m_file);
        return waitQuietly([&](const SerialDeviceDouble::Stats &s) {
            return s.statusReads > reads && s.waitingNow == 1;
        });
    }
    bool waitForWatcherQuietly() const
    {
        return waitQuietly([](const SerialDeviceDouble::Stats &s) { return s.waitingNow == 1; });
    }
    // Hands the queued level reports to their receivers on this thread, in
    // order and back to back: no timer runs between them.
    static void deliver() { QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall); }

private:
    template <typename Condition>
    bool waitQuietly(Condition done) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done(stats())) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }

    bool settle(int readsBefore) const
    {
        const bool woke = QTest::qWaitFor(
            [&] {
                const SerialDeviceDouble::Stats s = stats();
                return s.statusReads > readsBefore && s.waitingNow == 1;
            },
            5000);
        QCoreApplication::processEvents();
        return woke;
    }

    std::string m_file;
};

// Processor time the thread has used so far, in milliseconds.
inline double threadCpuMs(pthread_t thread)
{
    clockid_t clock;
    if (pthread_getcpuclockid(thread, &clock) != 0)
        return -1;
    timespec t;
    clock_gettime(clock, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

} // namespace ButtonTest
