#pragma once

#include "StopEvent.h"

#include <QString>
#include <QThread>

class SerialPort;

// Watches the CTS and DSR inputs of one serial port on a thread of its own and
// reports each new level. It knows nothing of buttons: KvGPIButton turns the
// levels into presses. A watcher is never restarted; another port gets a new
// watcher.
class KvSerialGPIMonitor : public QThread
{
    Q_OBJECT

public:
    explicit KvSerialGPIMonitor(const QString &portName);
    // Stops the thread and waits for it; at once when it waits for an event,
    // never started or has already ended.
    ~KvSerialGPIMonitor() override;

signals:
    // `state` is the new level, true while the input is set. Emitted on the
    // watcher thread.
    void dsrChanged(bool state);
    void ctsChanged(bool state);

protected:
    void run() override;

private:
    bool openSerialPort(SerialPort &port) const;

    QString m_portName;
    StopEvent m_stopEvent;
    bool m_dsrState = true;
    bool m_ctsState = true;
};
