#include "AudioRecorder.h"

#include <QAudioRecorder>
#include <QMediaObject>

namespace {

QMediaRecorder::Status portable(QMediaRecorder::Status status)
{
    return status == QMediaRecorder::LoadedStatus ? QMediaRecorder::UnloadedStatus : status;
}

// How often the back end reports the duration while it records: the longest
// duration is kept to within this.
const int durationInterval = 100;

} // namespace

AudioRecorder::AudioRecorder(QObject *parent)
    : QObject(parent)
{
    makeBackEnd();
    m_status = portable(m_recorder->status());
}

AudioRecorder::~AudioRecorder() = default;

void AudioRecorder::makeBackEnd()
{
    m_recorder = new QAudioRecorder(this);
    if (QMediaObject *media = m_recorder->mediaObject())
        media->setNotifyInterval(durationInterval);
    connect(m_recorder, &QMediaRecorder::statusChanged, this, &AudioRecorder::onBackEndStatus);
    connect(m_recorder, QOverload<QMediaRecorder::Error>::of(&QMediaRecorder::error), this,
            &AudioRecorder::onBackEndError);
    connect(m_recorder, &QMediaRecorder::durationChanged, this, &AudioRecorder::onBackEndDuration);
}

void AudioRecorder::setEncodingSettings(const QAudioEncoderSettings &audioSettings,
                                        const QVideoEncoderSettings &videoSettings,
                                        const QString &containerMimeType)
{
    QAudioEncoderSettings settings = audioSettings;
    if (settings.codec() == QLatin1String("audio/pcm")) {
        settings.setCodec(QStringLiteral("audio/x-raw"));
        // Sample rate, width and channels fix the size of PCM; GStreamer would
        // try to hand the rate to its converter, which has no such setting.
        settings.setBitRate(-1);
    }
    m_audioSettings = settings;
    m_videoSettings = videoSettings;
    m_container = containerMimeType;
    m_recorder->setEncodingSettings(settings, videoSettings, containerMimeType);
}

void AudioRecorder::setOutputLocation(const QUrl &location)
{
    m_location = location;
    m_recorder->setOutputLocation(location);
}

QString AudioRecorder::defaultAudioInput() const
{
    return m_recorder->defaultAudioInput();
}

QString AudioRecorder::audioInput() const
{
    return m_recorder->audioInput();
}

void AudioRecorder::setAudioInput(const QString &name)
{
    m_input = name;
    m_recorder->setAudioInput(name);
}

void AudioRecorder::record()
{
    m_recorder->record();
}

void AudioRecorder::stop()
{
    m_recorder->stop();
}

void AudioRecorder::onBackEndStatus(QMediaRecorder::Status status)
{
    const QMediaRecorder::Status now = portable(status);
    if (now == m_status)
        return;
    m_status = now;
    emit statusChanged(now);
}

void AudioRecorder::onBackEndError()
{
    auto *failedRecorder = qobject_cast<QAudioRecorder *>(sender());
    if (failedRecorder != m_recorder)
        return;
    const QString text = failedRecorder->errorString();
    // The failed one says no more; it goes once its own signal has returned.
    failedRecorder->disconnect(this);
    failedRecorder->stop();
    failedRecorder->deleteLater();
    makeBackEnd();
    m_recorder->setEncodingSettings(m_audioSettings, m_videoSettings, m_container);
    m_recorder->setOutputLocation(m_location);
    m_recorder->setAudioInput(m_input);
    emit failed(text);
    // A recording that failed before it left the idle status ends here too.
    if (m_status == QMediaRecorder::UnloadedStatus && portable(m_recorder->status()) == m_status)
        emit statusChanged(m_status);
    else
        onBackEndStatus(m_recorder->status());
}

void AudioRecorder::onBackEndDuration(qint64 duration)
{
    if (m_longestDuration <= 0 || duration < m_longestDuration
        || m_recorder->state() != QMediaRecorder::RecordingState)
        return;
    emit longestDurationReached();
    m_recorder->stop();
}
