#pragma once

#include <QObject>
#include <QString>

class AudioRecorder;
class KvGPIButton;
class KvKbdButton;
class KvSpeechToText;

// Where every recording goes: "speech.wav" in the directory that was current
// when the program started (set before main runs, never changed).
extern const QString speechFilePath;

// The push-to-talk recorder of the voice search. Holding button 2 (DSR on the
// serial port, F1 on the keyboard) past its hold delay records into
// speechFilePath; releasing it stops the recorder, and once the file is
// closed it goes to the speech-to-text client, whose verdict is passed on.
// Button 2's own signals are passed on too, and the screen can switch the
// button off (while an advertisement plays).
//
// Every recording goes into a new regular file of our own at that name, made
// before the recorder starts and handed to it by its descriptor: whatever
// stood at the name is removed, never opened. A recording ends with a verdict
// also when it cannot begin, when the recorder fails, and when it reaches
// the longest recording that is sent (it stops there by itself); those, like
// every refusal made without asking the service, come as
// `recordUnrecognized(false)`. A new recording supersedes the verdict still
// awaited for the one before it.
class KvSpeechButton : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool recording READ recording NOTIFY recordingChanged)

public:
    ~KvSpeechButton() override;

    KvSpeechButton(KvGPIButton *gpiButton, KvKbdButton *kbdButton, const QString &serviceHost,
                   const QString &serviceToken, QObject *parent = nullptr);

    // The recorder is not idle.
    bool recording() const;

    Q_INVOKABLE void setEnabled(bool state);

signals:
    void recordingStarted();
    void recordingFinished();
    void recordRecognized(QString text);
    // `asked`: the service was asked (and failed, or heard nothing).
    void recordUnrecognized(bool asked);
    void recordingChanged();
    void pressed();
    void released();
    void pressAndHold();

protected slots:
    void onStatusChanged(int status);

private:
    // How the recording under way is to end.
    enum class Ending { Sent, Failed, TooLong };

    void startRecording();
    void closeFile();

    // Button 2 of one source between its press-and-hold and its release, and
    // whether it is to be switched off once let go.
    struct Hold
    {
        bool held = false;
        bool offAtRelease = false;
    };

    KvGPIButton *m_gpiButton;
    KvKbdButton *m_kbdButton;
    AudioRecorder *m_recorder;
    KvSpeechToText *m_speechToText;
    Hold m_gpiHold;
    Hold m_kbdHold;
    // The file of the recording under way, held until the recorder is idle.
    int m_fileFd = -1;
    Ending m_ending = Ending::Sent;
};
