#pragma once
// What the kiosk's loudspeaker plays, heard as the test's sound server's
// speakers sink plays it (its monitor), from the moment listening starts.

#include <QByteArray>
#include <QProcess>

class Loudspeaker
{
public:
    ~Loudspeaker();

    // Starts listening; true once sound (silence included) is coming in, so
    // that what is played from now on is heard.
    bool listen();
    // Stops listening.
    void stop();

    // How much has been heard so far, and the loudest sample (0 to 32768)
    // heard from that point on.
    int heardMs();
    int peak(int fromMs = 0);
    // Where the first sound from that point on was heard; -1 when none was.
    int firstSoundMs(int fromMs = 0);
    // The pitch of a steady tone heard from that point on, in Hz.
    int frequencyHz(int fromMs);

    // The longest stretch without sound between two points, in ms.
    int longestSilenceMs(int fromMs, int toMs);

    // The pitch of a steady tone in 16-bit little-endian mono samples: its
    // rising zero crossings per second of sound.
    static int frequencyHz(const QByteArray &samples, int sampleRate);

private:
    void readPending();

    QProcess m_recorder;
    QByteArray m_samples; // 16-bit mono at 8 kHz
};
