#pragma once
// The kiosk's microphone in a test of the call's sound: in place of the
// sandbox's sine source "mic" (whose fixed latency of 2 s no real microphone
// has), a pipe source of that name fed with a steady tone in real time. Its
// format makes one page of pipe about 21 ms of sound, which the source
// takes as its latency, as a sound card's would be; 10 ms go in every 10 ms,
// and what nobody takes is dropped.

#include <atomic>
#include <thread>

#include <QString>

class ToneMicrophone
{
public:
    explicit ToneMicrophone(int frequencyHz) : m_frequencyHz(frequencyHz) {}
    ~ToneMicrophone();
    ToneMicrophone(const ToneMicrophone &) = delete;
    ToneMicrophone &operator=(const ToneMicrophone &) = delete;

    // Replaces the sine source and starts feeding; false when the sound
    // server would not.
    bool start(const QString &fifoDirectory);
    // The latency the sound server gives the source, in microseconds; -1
    // when it does not say.
    static qint64 configuredLatencyUs();

private:
    void feed();

    int m_frequencyHz;
    int m_fd = -1;
    std::thread m_feeder;
    std::atomic<bool> m_stop{false};
};
