#include "KvSpeechButton.h"

#include "AudioRecorder.h"
#include "KvGPIButton.h"
#include "KvKbdButton.h"
#include "KvSpeechToText.h"
#include "platform/RegularFile.h"

#include <QDebug>
#include <QDir>
#include <QMediaRecorder>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <utility>

#include <unistd.h>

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
    // Anything longer is refused unsent: recording on (a jammed key, a stuck
    // line) would only fill the disk.
    m_recorder->setLongestDuration(KvSpeechToText::longestRecording);

    // In this order: on a hold the recorder starts before pressAndHold is
    // passed on, on a release it stops before released is.
    connect(m_gpiButton, &KvGPIButton::gpi2PressAndHold, this, &KvSpeechButton::startRecording);
    connect(m_gpiButton, &KvGPIButton::gpi2Released, m_recorder, &AudioRecorder::stop);
    connect(m_gpiButton, &KvGPIButton::gpi2Pressed, this, &KvSpeechButton::pressed);
    connect(m_gpiButton, &KvGPIButton::gpi2PressAndHold, this, &KvSpeechButton::pressAndHold);
    connect(m_gpiButton, &KvGPIButton::gpi2Released, this, &KvSpeechButton::released);
    connect(m_kbdButton, &KvKbdButton::group2PressAndHold, this, &KvSpeechButton::startRecording);
    connect(m_kbdButton, &KvKbdButton::group2Released, m_recorder, &AudioRecorder::stop);
    connect(m_kbdButton, &KvKbdButton::group2Pressed, this, &KvSpeechButton::pressed);
    connect(m_kbdButton, &KvKbdButton::group2PressAndHold, this, &KvSpeechButton::pressAndHold);
    connect(m_kbdButton, &KvKbdButton::group2Released, this, &KvSpeechButton::released);
    connect(m_recorder, &AudioRecorder::statusChanged, this, &KvSpeechButton::onStatusChanged);
    connect(m_speechToText, &KvSpeechToText::recognized, this, &KvSpeechButton::recordRecognized);
    connect(m_speechToText, &KvSpeechToText::unrecognized, this, &KvSpeechButton::recordUnrecognized);
    connect(m_recorder, &AudioRecorder::failed, this, [this](const QString &errorText) {
        if (m_fileFd < 0)
            return; // no recording of ours
        qDebug().noquote() << "Recording failed:" << errorText;
        m_ending = Ending::Failed;
    });
    connect(m_recorder, &AudioRecorder::longestDurationReached, this, [this] {
        if (m_fileFd < 0 || m_ending != Ending::Sent)
            return;
        qDebug() << "Recording stopped at its longest," << KvSpeechToText::longestRecording << "ms";
        m_ending = Ending::TooLong;
    });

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

KvSpeechButton::~KvSpeechButton()
{
    closeFile();
}

void KvSpeechButton::startRecording()
{
    // A recording under way (the other source's hold), or one still being
    // closed: nothing new starts.
    if (m_recorder->status() != QMediaRecorder::UnloadedStatus)
        return;
    // A record() that never left the idle status leaves nothing to wait for.
    closeFile();
    // From here on the passenger is on a new search.
    m_speechToText->supersede();
    const int fd = RegularFile::create(speechFilePath);
    if (fd < 0) {
        qDebug().noquote() << "Recording refused:" << speechFilePath << "cannot be made a file of its own:"
                           << QString::fromLocal8Bit(std::strerror(errno));
        emit recordUnrecognized(false);
        return;
    }
    m_fileFd = fd;
    m_ending = Ending::Sent;
    m_recorder->setOutputLocation(QUrl::fromLocalFile(RegularFile::descriptorPath(fd)));
    m_recorder->record();
}

void KvSpeechButton::closeFile()
{
    if (m_fileFd >= 0)
        ::close(std::exchange(m_fileFd, -1));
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
    case QMediaRecorder::UnloadedStatus: {
        // The file is complete and closed.
        const bool ours = m_fileFd >= 0;
        closeFile();
        emit recordingFinished();
        // Only a recording of ours has a verdict: the file at the name is
        // never examined again for a recorder that wrote nothing new.
        if (ours && m_ending != Ending::Sent)
            emit recordUnrecognized(false); // a failed or overlong file is never sent
        else if (ours)
            m_speechToText->recognize(speechFilePath);
        emit recordingChanged();
        break;
    }
    case QMediaRecorder::StartingStatus:
        emit recordingStarted();
        emit recordingChanged();
        break;
    default:
        break;
    }
}
