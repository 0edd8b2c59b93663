#pragma once

// The microphone of a speech test: a pipe source in the test's own PulseAudio
// (tests/isolated --sound), made the default source, fed in real time with
// silence and, when the test says so, with speech made by espeak-ng. Like a
// real one it never hands over the past: 20 ms go into a pipe of one page
// every 20 ms, and what nobody takes is dropped.

#include <QByteArray>
#include <QString>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

class Microphone
{
public:
    Microphone() = default;
    ~Microphone();
    Microphone(const Microphone &) = delete;
    Microphone &operator=(const Microphone &) = delete;

    // Loads the source and starts feeding it; false when the sound server or
    // the source is not there.
    bool start(const QString &fifoDirectory);

    // Raw 16 kHz mono s16le samples of `text` spoken by espeak-ng's Russian
    // voice; empty on failure.
    static QByteArray speech(const QString &text);

    // Queues samples to be played after what is queued already.
    void say(const QByteArray &pcm);
    // True once everything queued has gone into the source.
    bool quiet() const;
    // Milliseconds of sound queued and not yet played.
    int pendingMs() const;

private:
    void feed();

    int m_fd = -1;
    std::thread m_feeder;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_lock;
    std::deque<char> m_queue;
};
