#include "KvSerialGPIMonitor.h"

#include "SerialPort.h"

#include <QDebug>

namespace {

// After a failed wait (the port has gone, the driver refuses) the thread
// sleeps this long before it waits again, so that it neither spins nor misses
// a stop request.
const int failedWaitPauseMs = 500;

} // namespace

KvSerialGPIMonitor::KvSerialGPIMonitor(const QString &portName) : m_portName(portName) {}

KvSerialGPIMonitor::~KvSerialGPIMonitor()
{
    m_stopEvent.set();
    wait();
}

bool KvSerialGPIMonitor::openSerialPort(SerialPort &port) const
{
    return port.open(m_portName);
}

void KvSerialGPIMonitor::run()
{
    SerialPort port;
    if (!openSerialPort(port))
        return;

    unsigned status = 0;
    if (port.modemStatus(&status)) {
        m_dsrState = status & SerialPort::DsrOn;
        m_ctsState = status & SerialPort::CtsOn;
    }

    bool failing = false;
    for (;;) {
        const SerialPort::WaitResult result = port.waitForModemEvent(m_stopEvent);
        if (result == SerialPort::Stopped)
            break;
        if (result == SerialPort::Failed) {
            // Said once for a run of failures, not at every retry.
            if (!failing)
                qDebug() << "Serial port wait failed:" << m_portName << qt_error_string(port.lastError());
            failing = true;
            if (m_stopEvent.wait(failedWaitPauseMs))
                break;
            continue;
        }
        failing = false;

        status = 0;
        if (!port.modemStatus(&status))
            continue;
        // Both inputs are compared on every wake, DSR first.
        const bool dsr = status & SerialPort::DsrOn;
        if (dsr != m_dsrState) {
            m_dsrState = dsr;
            emit dsrChanged(dsr);
        }
        const bool cts = status & SerialPort::CtsOn;
        if (cts != m_ctsState) {
            m_ctsState = cts;
            emit ctsChanged(cts);
        }
    }
    port.close();
}
