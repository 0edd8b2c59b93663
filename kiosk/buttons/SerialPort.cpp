#include "SerialPort.h"

#include "StopEvent.h"

#include <QRegularExpression>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

SerialPort::~SerialPort()
{
    close();
}

QString SerialPort::deviceFile(const QString &win32Path)
{
    static const QString prefix = QStringLiteral("\\\\.\\");
    if (!win32Path.startsWith(prefix))
        return QString();
    const QString name = win32Path.mid(prefix.size());
    if (name.startsWith(QLatin1Char('/')))
        return name;
    static const QRegularExpression com(QStringLiteral("^COM([1-9][0-9]*)$"),
                                        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = com.match(name);
    if (!match.hasMatch())
        return QString();
    bool ok = false;
    const int number = match.captured(1).toInt(&ok);
    if (!ok)
        return QString();
    return QStringLiteral("/dev/ttyS%1").arg(number - 1);
}

bool SerialPort::open(const QString &win32Path)
{
    close();
    const QString file = deviceFile(win32Path);
    if (file.isEmpty()) {
        m_lastError = ENOENT;
        return false;
    }
    // Non-blocking, so that opening does not wait for a carrier that a button
    // box never raises; the port is never read, so it stays that way.
    m_fd = ::open(file.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0) {
        m_lastError = errno;
        return false;
    }
    // Held for this program alone: further opens of the device fail.
    if (::ioctl(m_fd, TIOCEXCL) != 0 || !configure()) {
        m_lastError = errno;
        close();
        return false;
    }
    // Changes from here on are the port's to report.
    m_haveCount = lineChanges(&m_countTaken);
    m_recheck = true;
    return true;
}

bool SerialPort::configure()
{
    termios settings = {};
    // Whatever the driver holds now is kept, except the members below.
    ::tcgetattr(m_fd, &settings);

    // Binary, no parity check, no software flow control, no line editing.
    settings.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL
                                  | INPCK | IXON | IXOFF | IXANY);
    settings.c_oflag &= ~tcflag_t(OPOST);
    settings.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // 8 data bits, no parity, one stop bit, no hardware flow control; the
    // modem inputs are watched, not obeyed.
    settings.c_cflag &= ~tcflag_t(CSIZE | PARENB | CSTOPB | CRTSCTS);
    settings.c_cflag |= CS8 | CLOCAL | CREAD;
    cfsetispeed(&settings, B9600);
    cfsetospeed(&settings, B9600);

    // Drop whatever is queued before the settings change.
    ::tcflush(m_fd, TCIOFLUSH);
    if (::tcsetattr(m_fd, TCSANOW, &settings) != 0)
        return false;

    // DTR and RTS feed the buttons: held on for as long as the port is open.
    const int lines = TIOCM_DTR | TIOCM_RTS;
    return ::ioctl(m_fd, TIOCMBIS, &lines) == 0;
}

void SerialPort::close()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

bool SerialPort::modemStatus(unsigned *status) const
{
    int lines = 0;
    if (::ioctl(m_fd, TIOCMGET, &lines) != 0) {
        m_lastError = errno;
        return false;
    }
    unsigned result = 0;
    if (lines & TIOCM_CTS)
        result |= CtsOn;
    if (lines & TIOCM_DSR)
        result |= DsrOn;
    *status = result;
    return true;
}

bool SerialPort::lineChanges(unsigned *count) const
{
    serial_icounter_struct counters = {};
    if (::ioctl(m_fd, TIOCGICOUNT, &counters) != 0) {
        if (errno != EINVAL && errno != ENOTTY)
            m_lastError = errno;
        return false;
    }
    *count = unsigned(counters.cts) + unsigned(counters.dsr);
    return true;
}

namespace {

// How long the first kernel wait after a change may sleep before the counts
// are compared again.
const long recheckAfterMs = 50;

// Breaks the calling thread's kernel wait after a while, with the stop
// event's signal; no timer when none can be made.
class WaitBreaker
{
public:
    WaitBreaker(bool arm, int signal)
    {
        if (!arm)
            return;
        sigevent event = {};
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = signal;
        event._sigev_un._tid = gettid();
        if (timer_create(CLOCK_MONOTONIC, &event, &m_timer) != 0)
            return;
        m_armed = true;
        itimerspec when = {};
        when.it_value.tv_sec = recheckAfterMs / 1000;
        when.it_value.tv_nsec = (recheckAfterMs % 1000) * 1000000;
        timer_settime(m_timer, 0, &when, nullptr);
    }
    ~WaitBreaker()
    {
        if (m_armed)
            timer_delete(m_timer);
    }
    WaitBreaker(const WaitBreaker &) = delete;
    WaitBreaker &operator=(const WaitBreaker &) = delete;

private:
    timer_t m_timer{};
    bool m_armed = false;
};

} // namespace

SerialPort::WaitResult SerialPort::waitForModemEvent(StopEvent &stop) const
{
    for (;;) {
        if (!stop.enterBlockingWait())
            return Stopped;
        // The kernel's wait only wakes on a change after it has begun: a
        // change since the last wait ended (contact bounce brings a second
        // edge microseconds after the first) would be missed, so the counts
        // are compared first and such a change ends the wait at once.
        unsigned count = 0;
        if (m_haveCount && lineChanges(&count) && count != m_countTaken) {
            stop.leaveBlockingWait();
            m_countTaken = count;
            m_recheck = true;
            return ModemEvent;
        }
        // A change between that comparison and the moment the kernel takes
        // its own counts is still missed by the kernel's wait (a thread can
        // be preempted right there), and close edges come in bursts: so the
        // first wait after a change is broken after a short while and the
        // counts are compared again. An idle port is not polled.
        int result = 0;
        int error = 0;
        {
            const WaitBreaker breaker(m_recheck && m_haveCount, StopEvent::wakeSignalNumber());
            m_recheck = false;
            result = ::ioctl(m_fd, TIOCMIWAIT, TIOCM_CTS | TIOCM_DSR);
            error = errno;
        }
        stop.leaveBlockingWait();
        if (result == 0) {
            // Taken in: what changes from now on is the next wait's.
            if (m_haveCount)
                lineChanges(&m_countTaken);
            m_recheck = true;
            return ModemEvent;
        }
        if (stop.isSet())
            return Stopped;
        if (error != EINTR) {
            m_lastError = error;
            return Failed;
        }
        // Some other signal (or the breaker) reached this thread: compare
        // and wait again.
    }
}
