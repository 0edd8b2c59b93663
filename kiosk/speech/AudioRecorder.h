#pragma once

#include <QAudioEncoderSettings>
#include <QMediaRecorder>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVideoEncoderSettings>

class QAudioRecorder;

// The audio recorder of the voice search: Qt's QAudioRecorder, with the
// settings and states that the push-to-talk recorder relies on.
//
// Qt's recorder here runs on GStreamer, which differs in two ways from the
// recorder the push-to-talk code was written for:
//  - it knows PCM only by GStreamer's name "audio/x-raw" (it refuses
//    "audio/pcm" and records nothing), and a bit rate means nothing to PCM
//    there;
//  - it reports an idle recorder, before the first recording and after each
//    file is closed, as LoadedStatus, never as UnloadedStatus.
// This class takes the settings in the portable form and reports the states
// in it: UnloadedStatus whenever the recorder is idle, so that "back at
// UnloadedStatus" means "the file is complete and closed". A change is
// reported only when the portable status really changes.
class AudioRecorder : public QObject
{
    Q_OBJECT

public:
    explicit AudioRecorder(QObject *parent = nullptr);
    ~AudioRecorder() override;

    void setEncodingSettings(const QAudioEncoderSettings &audioSettings,
                             const QVideoEncoderSettings &videoSettings = QVideoEncoderSettings(),
                             const QString &containerMimeType = QString());
    void setOutputLocation(const QUrl &location);
    QString defaultAudioInput() const;
    QString audioInput() const;
    void setAudioInput(const QString &name);

    QMediaRecorder::Status status() const { return m_status; }

    // Recordings stop by themselves at this length (milliseconds; 0: never).
    void setLongestDuration(qint64 ms) { m_longestDuration = ms; }

public slots:
    void record();
    void stop();

signals:
    void statusChanged(QMediaRecorder::Status status);
    // The back end failed; UnloadedStatus follows (reported also when the
    // status had not yet left it).
    void failed(const QString &errorText);
    // The recording reached the longest duration and is being stopped.
    void longestDurationReached();

private:
    void makeBackEnd();
    void onBackEndStatus(QMediaRecorder::Status status);
    void onBackEndError();
    void onBackEndDuration(qint64 duration);

    QAudioRecorder *m_recorder = nullptr;
    QMediaRecorder::Status m_status = QMediaRecorder::UnloadedStatus;
    qint64 m_longestDuration = 0;
    // Held to be given to a replacement back end.
    QAudioEncoderSettings m_audioSettings;
    QVideoEncoderSettings m_videoSettings;
    QString m_container;
    QUrl m_location;
    QString m_input;
};
