#include "Microphone.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <unistd.h>

namespace {

// 20 ms of 16 kHz mono 16-bit samples.
const int chunkBytes = 640;
const auto chunkTime = std::chrono::milliseconds(20);
// One page.
const int pipeBytes = 4096;

bool run(const QString &program, const QStringList &args, QByteArray *output = nullptr,
         const QByteArray &input = QByteArray())
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted(10000))
        return false;
    if (!input.isEmpty())
        p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(60000))
        return false;
    if (output)
        *output = p.readAllStandardOutput();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace

Microphone::~Microphone()
{
    m_stop = true;
    if (m_feeder.joinable())
        m_feeder.join();
    if (m_fd >= 0)
        ::close(m_fd);
}

bool Microphone::start(const QString &fifoDirectory)
{
    // A fresh sound server on a loaded machine can take a while to answer.
    QElapsedTimer waited;
    waited.start();
    while (!run(QStringLiteral("pactl"), {QStringLiteral("info")})) {
        if (waited.elapsed() > 30000)
            return false;
        QThread::msleep(100);
    }
    const QString fifo = fifoDirectory + QStringLiteral("/mic");
    if (!run(QStringLiteral("pactl"),
             {"load-module", "module-pipe-source", "source_name=fakemic", "file=" + fifo,
              "format=s16le", "rate=16000", "channels=1"})
        || !run(QStringLiteral("pactl"), {"set-default-source", "fakemic"}))
        return false;
    m_fd = ::open(fifo.toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK);
    if (m_fd < 0)
        return false;
    // The source reads nothing while nobody records: a pipe of one page (128
    // ms of sound) holds no more of the past than a sound card's buffer does.
    if (::fcntl(m_fd, F_SETPIPE_SZ, pipeBytes) < 0)
        return false;
    m_feeder = std::thread(&Microphone::feed, this);
    return true;
}

QByteArray Microphone::speech(const QString &text)
{
    QByteArray wav, raw;
    if (!run(QStringLiteral("espeak-ng"), {"-v", "ru", "--stdout", text}, &wav))
        return QByteArray();
    if (!run(QStringLiteral("sox"), {"-t", "wav", "-", "-t", "raw", "-r", "16000", "-c", "1", "-b", "16",
                                     "-e", "signed-integer", "-L", "-"},
             &raw, wav))
        return QByteArray();
    return raw;
}

void Microphone::say(const QByteArray &pcm)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_queue.insert(m_queue.end(), pcm.begin(), pcm.end());
}

bool Microphone::quiet() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_queue.empty();
}

int Microphone::pendingMs() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return int(m_queue.size() / 32);
}

void Microphone::feed()
{
    // Real time: the source passes on what it gets as fast as it comes.
    auto next = std::chrono::steady_clock::now();
    char chunk[chunkBytes];
    while (!m_stop) {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            const size_t n = std::min<size_t>(chunkBytes, m_queue.size());
            std::copy(m_queue.begin(), m_queue.begin() + long(n), chunk);
            std::fill(chunk + n, chunk + chunkBytes, 0);
            m_queue.erase(m_queue.begin(), m_queue.begin() + long(n));
        }
        for (ssize_t done = 0; done < chunkBytes;) {
            const ssize_t w = ::write(m_fd, chunk + done, size_t(chunkBytes - done));
            if (w > 0)
                done += w;
            else if (errno == EAGAIN)
                break; // nobody records, or too slowly: the sound is lost, as in the air
            else if (errno != EINTR) // the serial watcher's stop signal, for one
                return;
        }
        next += chunkTime;
        std::this_thread::sleep_until(next);
        // Behind (a stalled machine): the time lost is lost, as it is for a
        // real microphone; the pace starts again from now, no chunk is
        // written early to catch up.
        const auto now = std::chrono::steady_clock::now();
        if (now - next > chunkTime)
            next = now;
    }
}
