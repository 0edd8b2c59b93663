// The CPU time of one health check of Orvento's frame on a live record: a
// stand-in kiosk (the tests' record_writer) holds the segment and writes a
// new stamp with a new frame count every second check, as a kiosk copying
// every 2 s does for a monitor checking every second, and a bus report every
// tenth check; its window is found
// once, then the kiosk is Started. The frame's own clock is the test clock,
// moved on by a second per check; the time measured is the thread's CPU
// time around each check alone.
//
//   bench_healthcheck RECORD_WRITER [CHECKS]
#include "CMainFrame.h"

#include <QApplication>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

double threadCpuMicroseconds()
{
    struct timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e6 + double(now.tv_nsec) / 1e3;
}

bool command(QProcess &writer, const QByteArray &line)
{
    writer.write(line + '\n');
    while (!writer.canReadLine()) {
        if (!writer.waitForReadyRead(60000))
            return false;
    }
    return writer.readLine().startsWith("ok");
}

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_healthcheck RECORD_WRITER [CHECKS]\n");
        return 2;
    }
    const int checks = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10000;
    const QString writerPath = QFileInfo(QString::fromLocal8Bit(argv[1])).canonicalFilePath();

    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    SYSTEMTIME noon = {};
    noon.wYear = 2026;
    noon.wMonth = 12;
    noon.wDay = 15;
    noon.wHour = 12;
    TestClock::use(5000, noon);

    QProcess writer;
    writer.start(writerPath, {QStringLiteral("serve")});
    if (!writer.waitForStarted() || !command(writer, "create") || !command(writer, "count bus 1")
        || !command(writer, "window PaviloOrq")) {
        std::fprintf(stderr, "the stand-in kiosk did not start\n");
        return 1;
    }

    auto *frame = new CMainFrame;
    frame->m_kioskPath = CString(writerPath.toStdWString());
    frame->LoadFrame(128);
    frame->KillTimer(frame->m_timerId);

    std::vector<double> costs;
    costs.reserve(size_t(checks));
    int restarts = 0;
    for (int i = 0; i < checks; ++i) {
        // The bus service answers every 10 s, as the kiosk's client asks.
        if (i % 10 == 0 && !command(writer, "report bus 1")) {
            std::fprintf(stderr, "the stand-in kiosk stopped\n");
            return 1;
        }
        if (i % 2 == 0 && !command(writer, "beat")) {
            std::fprintf(stderr, "the stand-in kiosk stopped\n");
            return 1;
        }
        TestClock::advance(1000);
        const MonitorState before = frame->m_state;
        const double start = threadCpuMicroseconds();
        frame->CheckKioskHealth();
        costs.push_back(threadCpuMicroseconds() - start);
        if (frame->m_state == 0 && before != 0)
            ++restarts;
    }
    const MonitorState state = frame->m_state;
    frame->DestroyWindow();
    writer.closeWriteChannel();
    writer.waitForFinished();

    std::sort(costs.begin(), costs.end());
    const auto at = [&](double share) { return costs[std::min(costs.size() - 1, size_t(share * costs.size()))]; };
    std::printf("health check CPU time over %d checks on a live record: median %.1f us, 90%% %.1f us, "
                "99%% %.1f us, max %.1f us (target: median <= 200 us); final state %d, restarts %d\n",
                checks, at(0.5), at(0.9), at(0.99), costs.back(), state, restarts);
    return restarts == 0 && state == 2 ? 0 : 1;
}
