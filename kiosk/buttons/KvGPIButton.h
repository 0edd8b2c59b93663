#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

class KvSerialGPIMonitor;

// The two push buttons on the modem inputs of a serial port: button 1 on CTS
// (the emergency button), button 2 on DSR (the voice-search button). A button
// is pressed while its input is cleared. Each gives pressed when it goes down,
// press-and-hold once it has stayed down for its hold delay, and released
// when it comes up after a press-and-hold (a shorter press ends silently).
// Button 2 can be switched off while an advertisement plays.
class KvGPIButton : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString portName READ portName WRITE setPortName)
    Q_PROPERTY(int gpi1PressAndHoldDelay READ gpi1PressAndHoldDelay WRITE setGpi1PressAndHoldDelay)
    Q_PROPERTY(int gpi2PressAndHoldDelay READ gpi2PressAndHoldDelay WRITE setGpi2PressAndHoldDelay)

public:
    // `portName` is the Win32 device path (\\.\COM1); delays are in
    // milliseconds and at least 100.
    KvGPIButton(const QString &portName, int gpi1PressAndHoldDelay, int gpi2PressAndHoldDelay,
                QObject *parent = nullptr);
    ~KvGPIButton() override;

    QString portName() const;
    // Replaces the watcher, also for the same path: the old one's port is
    // closed before the new one opens it. A press in progress goes on.
    void setPortName(const QString &portName);

    int gpi1PressAndHoldDelay() const;
    void setGpi1PressAndHoldDelay(int delay);
    int gpi2PressAndHoldDelay() const;
    void setGpi2PressAndHoldDelay(int delay);

    // Off: button 2 gives no signals, and a hold being counted is dropped.
    void setGpi2Enabled(bool enabled);

signals:
    void gpi1Pressed();
    void gpi1Released();
    void gpi1PressAndHold();
    void gpi2Pressed();
    void gpi2Released();
    void gpi2PressAndHold();

private slots:
    void onDSRChanged(bool isSet);
    void onCTSChanged(bool isSet);

private:
    // Members in this order, so that the timers go before the watcher.
    int m_gpi1PressAndHoldDelay = 0;
    int m_gpi2PressAndHoldDelay = 0;
    QString m_portName;
    std::unique_ptr<KvSerialGPIMonitor> m_monitor;
    QTimer m_gpi1Timer;
    QTimer m_gpi2Timer;
    bool m_gpi2Enabled = true;
};
