#include "KvSpeechButton.h"

#include "AudioRecorder.h"
#include "KvGPIButton.h"
#include "KvKbdButton.h"
#include "KvSpeechToText.h"

#include <QDir>
#include <QMediaRecorder>
#include <QUrl>

#include <utility>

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

    // Which source holds a recording, so that switching off lets its release
    // through. Connected last: the recorder has stopped and released has been
    // passed on when a source is switched off here.
    connect(m_gpiButton, &KvGPIButton::gpi2PressAndHold, this, [this] { m_gpiHold.held = true; });
    connect(m_gpiButton, &KvGPIButton::gpi2Released, this, [this] {
        m_gpiHold.held = false;
        if (std::exchange(m_gpiHold.offAtRelease, false))
            m_gpiButton->setGpi2Enabled(false);
    });
    connect(m_kbdButton, &KvKbdButton::group2PressAndHold, this, [this] { m_kbdHold.held = true; });
    connect(m_kbdButton, &KvKbdButton::group2Released, this, [this] {
        m_kbdHold.held = false;
        if (std::exchange(m_kbdHold.offAtRelease, false))
            m_kbdButton->setGroup2Enabled(false);
    });
}

bool KvSpeechButton::recording() const
{
    return m_recorder->status() != QMediaRecorder::UnloadedStatus;
}

void KvSpeechButton::setEnabled(bool state)
{
    // Switching off (an advertisement starts) leaves a recording in progress
    // running, but its release must still end it: a source whose button 2 is
    // held past its hold delay is switched off once it has been let go. A
    // press still within its hold delay is cut off at once.
    m_kbdHold.offAtRelease = !state && m_kbdHold.held;
    if (!m_kbdHold.offAtRelease)
        m_kbdButton->setGroup2Enabled(state);
    m_gpiHold.offAtRelease = !state && m_gpiHold.held;
    if (!m_gpiHold.offAtRelease)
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
