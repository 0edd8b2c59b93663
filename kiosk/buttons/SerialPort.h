#pragma once

#include <QString>

class StopEvent;

// The kiosk's serial layer: a port that is only watched. It opens the device
// exclusively, sets 9600 baud 8N1 with no flow control, holds DTR and RTS on,
// and waits in the kernel for a change of the CTS or DSR input. Nothing is
// ever read from the port or written to it.
//
// Ports are named in their Win32 form, as the configuration gives them:
// \\.\COMn is the n-th serial port, /dev/ttyS(n-1); \\.\ followed by an
// absolute path is that device.
class SerialPort
{
public:
    // Modem status bits, as the Win32 modem status reports them.
    enum ModemStatus : unsigned {
        CtsOn = 0x10,
        DsrOn = 0x20,
    };

    enum WaitResult {
        ModemEvent, // CTS or DSR changed
        Stopped,    // the stop event was set
        Failed,     // the driver refused the wait (for example the port has gone)
    };

    SerialPort() = default;
    ~SerialPort();
    SerialPort(const SerialPort &) = delete;
    SerialPort &operator=(const SerialPort &) = delete;

    // The device file behind a Win32 device path; empty when the path names
    // no device this layer knows.
    static QString deviceFile(const QString &win32Path);

    // Opens the device for this program alone and applies the line settings.
    // False (and the port stays closed) when the device is missing, held by
    // another program, or refuses the settings or the modem lines.
    bool open(const QString &win32Path);
    bool isOpen() const { return m_fd >= 0; }
    void close();

    // Reads the modem status into `status` (CtsOn, DsrOn).
    bool modemStatus(unsigned *status) const;

    // Sleeps until CTS or DSR changes, the stop event is set, or the driver
    // fails the wait. Uses no processor time while it waits. Like the Win32
    // wait, it remembers: a change since the port was opened or since the
    // last wait ended, also one made while nobody waited, ends the next wait
    // at once.
    WaitResult waitForModemEvent(StopEvent &stop) const;

    int lastError() const { return m_lastError; }

private:
    bool configure();
    // The kernel's count of CTS and DSR changes; false when the driver keeps
    // none (or the port has gone: then the error is noted).
    bool lineChanges(unsigned *count) const;

    int m_fd = -1;
    mutable int m_lastError = 0;
    // The count of changes that the last wait (or the open) has taken in.
    mutable bool m_haveCount = false;
    mutable unsigned m_countTaken = 0;
    // The first kernel wait after the open and after each change is looked
    // at again after a short while (see waitForModemEvent).
    mutable bool m_recheck = true;
};
