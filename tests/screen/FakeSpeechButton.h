#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>

// Stands in for KvSpeechButton in the screen tests: the same signals,
// property and invokables, no recorder behind them. Every setEnabled call
// is kept, in order; the tests make it report through the invokables at the
// bottom, as the recorder and the speech service would.
class FakeSpeechButton : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool recording READ recording NOTIFY recordingChanged)
    Q_PROPERTY(QVariantList enabledCalls READ enabledCalls)

public:
    bool recording() const { return m_recording; }
    QVariantList enabledCalls() const { return m_enabledCalls; }

    Q_INVOKABLE void setEnabled(bool state) { m_enabledCalls.append(state); }

    // What the real button would signal.
    Q_INVOKABLE void press() { emit pressed(); }
    Q_INVOKABLE void setRecording(bool recording)
    {
        if (recording == m_recording)
            return;
        m_recording = recording;
        emit recordingChanged();
    }
    Q_INVOKABLE void recognize(const QString &text) { emit recordRecognized(text); }
    // `asked`: the service was asked, or the recording was refused unsent.
    Q_INVOKABLE void failRecognition(bool asked) { emit recordUnrecognized(asked); }
    Q_INVOKABLE void reset() { m_enabledCalls.clear(); }

signals:
    void recordingStarted();
    void recordingFinished();
    void recordRecognized(QString text);
    void recordUnrecognized(bool asked);
    void recordingChanged();
    void pressed();
    void released();
    void pressAndHold();

private:
    bool m_recording = false;
    QVariantList m_enabledCalls;
};
