#pragma once

#include <QObject>
#include <QTimer>

// The keys F2 (group 1, the emergency button) and F1 (group 2, the
// voice-search button) as the kiosk's two buttons, with the same pressed,
// press-and-hold and released signals as the serial buttons. It filters every
// event of the application and takes the F1 and F2 presses and releases it
// handles away from the screen; automatic repeats pass through untouched.
// Group 2 can be switched off while an advertisement plays; F1 then reaches
// the screen.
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
    int m_group1PressAndHoldDelay = 0;
    int m_group2PressAndHoldDelay = 0;
    QTimer m_group1Timer;
    QTimer m_group2Timer;
    bool m_group2Enabled = true;
};
