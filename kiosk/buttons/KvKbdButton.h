#pragma once

#include "KeyboardState.h"

#include <QObject>
#include <QTimer>

// The keys F2 (group 1, the emergency button) and F1 (group 2, the
// voice-search button) as the kiosk's two buttons, with the same pressed,
// press-and-hold and released signals as the serial buttons. It filters every
// event of the application and takes the F1 and F2 presses and releases it
// handles away from the screen; automatic repeats pass through untouched.
// Group 2 can be switched off while an advertisement plays; F1 then reaches
// the screen.
class QKeyEvent;

class KvKbdButton : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int group1PressAndHoldDelay READ group1PressAndHoldDelay WRITE setGroup1PressAndHoldDelay)
    Q_PROPERTY(int group2PressAndHoldDelay READ group2PressAndHoldDelay WRITE setGroup2PressAndHoldDelay)

public:
    // Delays are in milliseconds and at least 100. The application object
    // must exist.
    KvKbdButton(int group1PressAndHoldDelay, int group2PressAndHoldDelay, QObject *parent = nullptr);
    ~KvKbdButton() override;

    int group1PressAndHoldDelay() const;
    void setGroup1PressAndHoldDelay(int delay);
    int group2PressAndHoldDelay() const;
    void setGroup2PressAndHoldDelay(int delay);

    // Off: F1 gives no signals and goes on to the screen, and a hold being
    // counted is dropped.
    void setGroup2Enabled(bool enabled);

    bool eventFilter(QObject *watched, QEvent *event) override;

signals:
    void group1Pressed();
    void group1Released();
    void group1PressAndHold();
    void group2Pressed();
    void group2Released();
    void group2PressAndHold();

private:
    // The X server repeats a held key as pairs of a release and a press with
    // one time stamp. Qt marks a pair as a repeat only when it finds the
    // press already queued behind the release; on a busy machine the press
    // can come in a later batch, and both halves look real. What each key
    // has shown of such a pair:
    struct RepeatPair {
        bool releaseSeen = false;   // a release was the last event of the key
        ulong releaseTime = 0;      // its time stamp
        quint32 scanCode = 0;
        bool releaseAnswered = false; // it was taken as the key being let go
        // A release was answered while the key was in fact still held (the
        // key came up by the time the late release was looked at): the
        // real release that is still to come has been answered already.
        bool releaseAhead = false;
    };
    // True when the event is one half of a repeat pair and must be dropped.
    bool isRepeatHalf(const QKeyEvent *key, RepeatPair &pair);

    int m_group1PressAndHoldDelay = 0;
    int m_group2PressAndHoldDelay = 0;
    QTimer m_group1Timer;
    QTimer m_group2Timer;
    bool m_group2Enabled = true;
    RepeatPair m_group1Pair;
    RepeatPair m_group2Pair;
    KeyboardState m_keyboard;
};
