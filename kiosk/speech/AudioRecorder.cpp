#include "AudioRecorder.h"

#include <QAudioRecorder>

namespace {

QMediaRecorder::Status portable(QMediaRecorder::Status status)
{
    return status == QMediaRecorder::LoadedStatus ? QMediaRecorder::UnloadedStatus : status;
}

} // namespace

AudioRecorder::AudioRecorder(QObject *parent)
    : QObject(parent)
    , m_recorder(new QAudioRecorder(this))
{
    m_status = portable(m_recorder->status());
    connect(m_recorder, &QMediaRecorder::statusChanged, this, &AudioRecorder::onBackEndStatus);
}

AudioRecorder::~AudioRecorder() = default;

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
    m_recorder->setEncodingSettings(settings, videoSettings, containerMimeType);
}

void AudioRecorder::setOutputLocation(const QUrl &location)
{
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
