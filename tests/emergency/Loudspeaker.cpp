/*
 * Records what the speakers play by running parec on the speakers' monitor, as raw 16-bit
 * little-endian mono at 8000 Hz, and appends its output to m_samples. listen comes first: it
 * clears earlier samples and waits until sound data arrives. Every query drains pending output
 * first, then turns millisecond offsets into byte offsets at two bytes per sample, so 250 ms is
 * byte 4000. stop ends the recorder and also runs on destruction.
 */
#include "Loudspeaker.h"

#include <QtEndian>
#include <QTest>

#include <cstdlib>

namespace {
constexpr int sampleRate = 8000;
}

Loudspeaker::~Loudspeaker()
{
    stop();
}

bool Loudspeaker::listen()
{
    m_samples.clear();
    m_recorder.start(QStringLiteral("parec"),
                     {QStringLiteral("--device=speakers.monitor"), QStringLiteral("--raw"),
                      QStringLiteral("--format=s16le"), QStringLiteral("--rate=%1").arg(sampleRate),
                      QStringLiteral("--channels=1"), QStringLiteral("--latency-msec=20")});
    if (!m_recorder.waitForStarted(30000))
        return false;
    // The sink's monitor delivers silence while nothing plays: the first
    // samples show that the recording runs.
    return QTest::qWaitFor([this] { return heardMs() > 100; }, 30000);
}

void Loudspeaker::stop()
{
    if (m_recorder.state() == QProcess::NotRunning)
        return;
    readPending();
    // Terminate is tried first; kill is used only if the recorder has not ended within 10 s.
    m_recorder.terminate();
    if (!m_recorder.waitForFinished(10000)) {
        m_recorder.kill();
        m_recorder.waitForFinished(10000);
    }
}

void Loudspeaker::readPending()
{
    m_samples += m_recorder.readAllStandardOutput();
}

int Loudspeaker::heardMs()
{
    readPending();
    // At two bytes per sample and 8000 samples a second, 1600 bytes are 800 samples, or 100 ms.
    // The 64-bit product keeps long recordings from overflowing.
    return int(qint64(m_samples.size() / 2) * 1000 / sampleRate);
}

int Loudspeaker::peak(int fromMs)
{
    readPending();
    int loudest = 0;
    for (int at = int(qint64(fromMs) * sampleRate / 1000) * 2; at + 1 < m_samples.size(); at += 2)
        loudest = qMax(loudest, std::abs(int(qFromLittleEndian<qint16>(m_samples.constData() + at))));
    return loudest;
}

int Loudspeaker::firstSoundMs(int fromMs)
{
    readPending();
    // The returned time counts from the start of the recording, not from fromMs. The result is -1
    // when every sample from there on is exactly zero.
    for (int at = int(qint64(fromMs) * sampleRate / 1000) * 2; at + 1 < m_samples.size(); at += 2)
        if (qFromLittleEndian<qint16>(m_samples.constData() + at) != 0)
            return int(qint64(at / 2) * 1000 / sampleRate);
    return -1;
}

int Loudspeaker::frequencyHz(int fromMs)
{
    readPending();
    // The clamp means a fromMs past the end of the recording gives an empty slice and 0 Hz.
    const int from = qMin(int(qint64(fromMs) * sampleRate / 1000) * 2, int(m_samples.size()));
    return frequencyHz(m_samples.mid(from), sampleRate);
}

int Loudspeaker::longestSilenceMs(int fromMs, int toMs)
{
    readPending();
    const int from = qMin(int(qint64(fromMs) * sampleRate / 1000) * 2, int(m_samples.size()));
    const int to = qMin(int(qint64(toMs) * sampleRate / 1000) * 2, int(m_samples.size()));
    // A tone's own zero crossings are a sample or two below the threshold.
    int longest = 0, quiet = 0;
    for (int at = from; at + 1 < to; at += 2) {
        const qint16 sample = qFromLittleEndian<qint16>(m_samples.constData() + at);
        // Counts runs of samples at or below 300 in magnitude; 400 such samples in a row are 50
        // ms.
        quiet = std::abs(int(sample)) > 300 ? 0 : quiet + 1;
        longest = qMax(longest, quiet);
    }
    return int(qint64(longest) * 1000 / sampleRate);
}

int Loudspeaker::frequencyHz(const QByteArray &samples, int rate)
{
    // Counted over the stretches that carry sound: a gap in the stream (a
    // late packet, an underrun of the sound server) is no lower pitch.
    const int count = int(samples.size() / 2);
    const int gap = rate / 200; // 5 ms without sound
    int rising = 0;
    int sounding = 0;
    // Starting at gap keeps leading silence out of the sounding count. A sample counts as sounding
    // while fewer than 40 quiet samples (at 8000 Hz) have followed the last loud one.
    int quiet = gap;
    qint16 previous = 0;
    for (int i = 0; i < count; ++i) {
        const qint16 sample = qFromLittleEndian<qint16>(samples.constData() + 2 * i);
        quiet = std::abs(int(sample)) > 300 ? 0 : quiet + 1;
        if (quiet < gap)
            ++sounding;
        if (previous < 0 && sample >= 0)
            ++rising;
        previous = sample;
    }
    // Rising zero crossings per second of sound: a 440 Hz tone sounding for 8000 samples gives
    // about 440 crossings, so 440 Hz. The result is 0 when nothing sounded.
    return sounding > 0 ? int(qint64(rising) * rate / sounding) : 0;
}
