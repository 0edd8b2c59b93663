/*
 * Replaces the sound server's sine source with a pipe source named mic and feeds it a tone from a
 * thread of its own. start unloads the old module, loads the pipe source on the fifo, makes it the
 * default source, then opens the fifo without blocking, shrinks it to one page and launches feed.
 * feed writes 10 ms chunks on a steady clock until m_stop is set, and closes the descriptor
 * itself, so the destructor closes it only when no feeder ever ran.
 */
#include "ToneMicrophone.h"

#include <QProcess>
#include <QRegularExpression>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int rate = 48000;
constexpr int channels = 2;
// 480 frames of two 16-bit channels make 1920 bytes per chunk, under the 4096-byte pipe.
constexpr int framesPerChunk = rate / 100; // 10 ms
const auto chunkTime = std::chrono::milliseconds(10);
constexpr int pipeBytes = 4096;

QString pactl(const QStringList &arguments, bool *ok = nullptr)
{
    QProcess p;
    p.start(QStringLiteral("pactl"), arguments);
    // ok holds only for a run that ended within 30 s with exit code 0; the output is returned
    // either way.
    const bool done = p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (ok)
        *ok = done;
    return QString::fromUtf8(p.readAllStandardOutput());
}

} // namespace

ToneMicrophone::~ToneMicrophone()
{
    // The feeder closes the pipe when it ends.
    m_stop = true;
    if (m_feeder.joinable())
        m_feeder.join();
    else if (m_fd >= 0)
        ::close(m_fd);
}

bool ToneMicrophone::start(const QString &fifoDirectory)
{
    const QString fifo = fifoDirectory + QStringLiteral("/mic");
    bool unloaded = false, loaded = false, chosen = false;
    // All three steps run before any result is checked, so a failed unload still loads and chooses
    // mic, yet start returns false.
    pactl({QStringLiteral("unload-module"), QStringLiteral("module-sine-source")}, &unloaded);
    pactl({QStringLiteral("load-module"), QStringLiteral("module-pipe-source"), QStringLiteral("source_name=mic"),
           QStringLiteral("file=") + fifo, QStringLiteral("format=s16le"), QStringLiteral("rate=%1").arg(rate),
           QStringLiteral("channels=%1").arg(channels)},
          &loaded);
    pactl({QStringLiteral("set-default-source"), QStringLiteral("mic")}, &chosen);
    if (!unloaded || !loaded || !chosen)
        return false;
    // Without O_NONBLOCK a write to a full pipe would wait; here it fails with EAGAIN and that
    // chunk is dropped.
    m_fd = ::open(fifo.toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    // One page: no more of the past than a sound card's buffer holds.
    if (m_fd < 0 || ::fcntl(m_fd, F_SETPIPE_SZ, pipeBytes) < 0)
        return false;
    m_feeder = std::thread(&ToneMicrophone::feed, this);
    return true;
}

qint64 ToneMicrophone::configuredLatencyUs()
{
    const QString sources = pactl({QStringLiteral("list"), QStringLiteral("sources")});
    // Lazily skips the lines after mic's name up to its first Latency line and captures the
    // configured microseconds.
    static const QRegularExpression latency(QStringLiteral("\\n\\s*Name: mic\\n(?:.*\\n)*?\\s*Latency: .*configured (\\d+) usec"));
    const auto match = latency.match(sources);
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

void ToneMicrophone::feed()
{
    std::vector<qint16> chunk(framesPerChunk * channels);
    long long frame = 0;
    auto next = std::chrono::steady_clock::now();
    while (!m_stop) {
        for (int i = 0; i < framesPerChunk; ++i, ++frame) {
            // frame % rate wraps the phase each second; with a whole number of hertz, 1000 Hz for
            // example, that is a whole number of cycles, so the tone stays continuous.
            const double phase = 2 * M_PI * m_frequencyHz * double(frame % rate) / rate;
            const auto sample = qint16(std::lround(16000 * std::sin(phase)));
            for (int c = 0; c < channels; ++c)
                chunk[size_t(i * channels + c)] = sample;
        }
        // A chunk under a page goes in whole or not at all: nobody records,
        // or too slowly, and the sound is lost, as in the air.
        const ssize_t written = ::write(m_fd, chunk.data(), chunk.size() * sizeof(qint16));
        // A full pipe or an interrupted write loses only that chunk; any other error ends the
        // feeding.
        if (written < 0 && errno != EAGAIN && errno != EINTR)
            break;
        next += chunkTime;
        std::this_thread::sleep_until(next);
        // A stalled machine's lost time stays lost; no chunk goes early.
        const auto now = std::chrono::steady_clock::now();
        // After a 50 ms stall next moves to now, so one chunk follows 10 ms later instead of
        // several at once.
        if (now - next > chunkTime)
            next = now;
    }
    ::close(m_fd);
}
