#pragma once

#include <QByteArray>
#include <QString>

class QIODevice;

// Looks at a speech recording before it goes to the recognition service: is
// it a 16000 Hz, mono, 16-bit PCM WAV file with the plain 44-byte header, how
// long does its header say it is, and for how long is it louder than the
// silence threshold. Everything happens in the constructor; no file stays
// open afterwards.
class WavFileInfo
{
public:
    // The recording in the file at `path`; only a regular file can be one.
    explicit WavFileInfo(const QString &path);
    // The recording held in memory, as read from its file.
    explicit WavFileInfo(const QByteArray &bytes);

    bool isValid() const { return m_valid; }
    // Milliseconds of audio that the header's data size describes.
    int totalDuration() const { return m_totalDuration; }
    // Milliseconds covered by the samples louder than the threshold.
    int nonSilenceDuration() const { return m_nonSilenceDuration; }

private:
    void examine(QIODevice &file);

    bool m_valid = false;
    int m_totalDuration = 0;
    int m_nonSilenceDuration = 0;
};
