#include "KvSpeechButton.h"

#include "AudioRecorder.h"
#include "KvGPIButton.h"
#include "KvKbdButton.h"
#include "KvSpeechToText.h"

#include <QDir>
#include <QMediaRecorder>
#include <QUrl>

const QString speechFilePath = QDir::currentPath() + QStringLiteral("/speech.wav");

KvSpeechButton::KvSpeechButton(KvGPIButton *gpiButton, KvKbdButton *kbdButton,
                               const QString &serviceHost, const QString &serviceToken,
                               QObject *parent)
    : QObject(parent)
    , m_gpiButton(gpiButton)
    , m_kbdButton(kbdButton)
    , m_recorder(new AudioRecorder(this))
    , m_speechToText(new KvSpeechToText(serviceHost, serviceToken, this))
{
    // 16 kHz mono 16-bit PCM in a WAV file: the only form the check takes.
    QAudioEncoderSettings audio;
    audio.setCodec(QStringLiteral("audio/pcm"));
    audio.setSampleRate(16000);
    audio.setBitRate(16);
    audio.setChannelCount(1);
    audio.setEncodingMode(QMultimedia::ConstantBitRateEncoding);
    m_recorder->setEncodingSettings(audio, QVideoEncoderSettings(), QStringLiteral("audio/x-wav"));
    m_recorder->setOutputLocation(QUrl::fromLocalFile(speechFilePath));
    m_recorder->setAudioInput(m_recorder->defaultAudioInput());

    // In this order: on a hold the recorder starts before pressAndHold is
    // passed on, on a release it stops before released is.
    connect(m_gpiButton, &KvGPIButton::gpi2PressAndHold, m_recorder, &AudioRecorder::record);
    connect(m_gpiButton, &KvGPIButton::gpi2Released, m_recorder, &AudioRecorder::stop);
    connect(m_gpiButton, &KvGPIButton::gpi2Pressed, this, &KvSpeechButton::pressed);
    connect(m_gpiButton, &KvGPIButton::gpi2PressAndHold, this, &KvSpeechButton::pressAndHold);
    connect(m_gpiButton, &KvGPIButton::gpi2Released, this, &KvSpeechButton::released);
    connect(m_kbdButton, &KvKbdButton::group2PressAndHold, m_recorder, &AudioRecorder::record);
    connect(m_kbdButton, &KvKbdButton::group2Released, m_recorder, &AudioRecorder::stop);
    connect(m_kbdButton, &KvKbdButton::group2Pressed, this, &KvSpeechButton::pressed);
    connect(m_kbdButton, &KvKbdButton::group2PressAndHold, this, &KvSpeechButton::pressAndHold);
    connect(m_kbdButton, &KvKbdButton::group2Released, this, &KvSpeechButton::released);
    connect(m_recorder, &AudioRecorder::statusChanged, this, &KvSpeechButton::onStatusChanged);
    connect(m_speechToText, &KvSpeechToText::recognized, this, &KvSpeechButton::recordRecognized);
    connect(m_speechToText, &KvSpeechToText::unrecognized, this, &KvSpeechButton::recordUnrecognized);
}

bool KvSpeechButton::recording() const
{
    return m_recorder->status() != QMediaRecorder::UnloadedStatus;
}

void KvSpeechButton::setEnabled(bool state)
{
    m_kbdButton->setGroup2Enabled(state);
    m_gpiButton->setGpi2Enabled(state);
}

void KvSpeechButton::onStatusChanged(int status)
{
    switch (status) {
    case QMediaRecorder::UnloadedStatus:
        // The file is complete and closed.
        emit recordingFinished();
        m_speechToText->recognize(speechFilePath);
        emit recordingChanged();
        break;
    case QMediaRecorder::StartingStatus:
        emit recordingStarted();
        emit recordingChanged();
        break;
    default:
        break;
    }
}
