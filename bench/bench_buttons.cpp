// How fast a serial button press reaches the GUI thread, and what a waiting
// watcher costs. A device double stands in for the port: the time runs from
// the moment the double changes the CTS level to the moment gpi1Pressed is
// delivered on the GUI thread, through the real watcher thread, its status
// read and the queued hand-over.
#include "KvGPIButton.h"
#include "SerialDeviceDouble.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Device path registered with the double; every stats and setLines call uses it, and the button's
// port name is this path behind a "\\.\" prefix.
const std::string kFile = "/dev/ttyPVLbench";

// Polls the double every 200 µs until exactly one thread is blocked waiting on the device, and
// returns false if that has not happened within 5 s.
bool waitForWatcher()
{
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (SerialDeviceDouble::stats(kFile).waitingNow != 1) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// Reads any CPU-time clock and turns seconds and nanoseconds into milliseconds, e.g. 2 s and
// 500000 ns give 2000.5 ms.
double cpuMs(clockid_t clock)
{
    timespec t;
    clock_gettime(clock, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// User plus system CPU time of the whole process in milliseconds; the microsecond parts are
// divided by 1e3.
double processCpuMs()
{
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
           + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (!SerialDeviceDouble::interposed()) {
        std::fprintf(stderr, "the device double is not in effect\n");
        return 1;
    }
    const int presses = argc > 1 ? std::atoi(argv[1]) : 500;
    const int idleSeconds = argc > 2 ? std::atoi(argv[2]) : 10;

    SerialDeviceDouble::addDevice(kFile);
    KvGPIButton button(QStringLiteral("\\\\.\\") + QString::fromStdString(kFile), 2000, 200);

    // changedAt is written by the controller thread and read in the GUI-thread slot, and delivered
    // tells the controller that the slot ran, so both are atomic.
    std::atomic<Clock::rep> changedAt{0};
    std::atomic<bool> delivered{false};
    std::vector<double> latencies;
    latencies.reserve(presses);
    QObject::connect(&button, &KvGPIButton::gpi1Pressed, [&] {
        // The difference of steady_clock ticks, divided by 1e3, is what is printed as
        // microseconds.
        latencies.push_back((Clock::now().time_since_epoch().count() - changedAt.load()) / 1e3);
        delivered = true;
    });

    int result = 0;
    // Drives the double on its own thread while the main thread runs the event loop that delivers
    // gpi1Pressed.
    std::thread controller([&] {
        if (!waitForWatcher()) {
            result = 1;
            // Quit is queued because this is not the application's thread; result 1 then becomes
            // main's exit code.
            QMetaObject::invokeMethod(&app, "quit", Qt::QueuedConnection);
            return;
        }
        // Each press stamps the time, changes the line, waits for the slot, and waits for a
        // watcher to be waiting again before restoring the line, so the next press starts from a
        // waiting watcher.
        for (int i = 0; i < presses; ++i) {
            delivered = false;
            changedAt = Clock::now().time_since_epoch().count();
            SerialDeviceDouble::setLines(kFile, 0, -1);
            while (!delivered)
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            waitForWatcher();
            SerialDeviceDouble::setLines(kFile, 1, -1);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            waitForWatcher();
        }

        // After the presses, the watcher thread's CPU clock, the process CPU time and the count of
        // waits are sampled around idleSeconds of sleep.
        const SerialDeviceDouble::Stats s = SerialDeviceDouble::stats(kFile);
        clockid_t watcherClock;
        pthread_getcpuclockid(s.waiter, &watcherClock);
        const double watcherBefore = cpuMs(watcherClock);
        const double processBefore = processCpuMs();
        const int waitsBefore = s.waits;
        std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
        const double watcherIdle = cpuMs(watcherClock) - watcherBefore;
        const double processIdle = processCpuMs() - processBefore;
        const int waitsIdle = SerialDeviceDouble::stats(kFile).waits - waitsBefore;

        std::vector<double> sorted = latencies;
        std::sort(sorted.begin(), sorted.end());
        // Picks index q·n, clamped to n−1; with 500 presses q=0.99 gives index 495 and q=0.5 gives
        // 250.
        const auto at = [&](double q) { return sorted[std::min(sorted.size() - 1, size_t(q * sorted.size()))]; };
        std::printf("line change -> gpi1Pressed on the GUI thread, %zu presses (microseconds):\n",
                    sorted.size());
        std::printf("  min %.0f  median %.0f  p90 %.0f  p99 %.0f  max %.0f\n", sorted.front(), at(0.5),
                    at(0.9), at(0.99), sorted.back());
        std::printf("waiting watcher over %d s idle: thread CPU %.3f ms, whole process CPU %.3f ms, "
                    "%d new waits\n",
                    idleSeconds, watcherIdle, processIdle, waitsIdle);

        // Replacing the port stops the waiting watcher and starts a new one.
        std::vector<double> replaces;
        for (int i = 0; i < 100; ++i) {
            const auto start = Clock::now();
            // Runs setPortName on the button's thread and blocks until it returns, so the timing
            // covers the whole replacement.
            QMetaObject::invokeMethod(&button, [&] { button.setPortName(button.portName()); },
                                      Qt::BlockingQueuedConnection);
            replaces.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            // The next replacement must again find a waiting watcher.
            waitForWatcher();
        }
        std::sort(replaces.begin(), replaces.end());
        std::printf("setPortName over a waiting watcher (stop, join, close, new thread), 100 times "
                    "(microseconds): median %.0f  max %.0f\n",
                    replaces[50], replaces.back());
        QMetaObject::invokeMethod(&app, "quit", Qt::QueuedConnection);
    });
    const int loop = app.exec();
    controller.join();
    // A failure from the controller takes precedence over the event loop's exit code.
    return result ? result : loop;
}
