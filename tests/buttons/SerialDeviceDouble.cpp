#include "SerialDeviceDouble.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdarg>
#include <cstdint>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <set>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// What the C library would have done.
struct Real {
    int (*open)(const char *, int, ...);
    int (*open64)(const char *, int, ...);
    int (*close)(int);
    int (*ioctl)(int, unsigned long, ...);
    int (*tcgetattr)(int, termios *);
    int (*tcsetattr)(int, int, const termios *);
    int (*tcflush)(int, int);
};

const Real &real()
{
    static const Real r = [] {
        Real x;
        x.open = reinterpret_cast<int (*)(const char *, int, ...)>(dlsym(RTLD_NEXT, "open"));
        x.open64 = reinterpret_cast<int (*)(const char *, int, ...)>(dlsym(RTLD_NEXT, "open64"));
        x.close = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "close"));
        x.ioctl = reinterpret_cast<int (*)(int, unsigned long, ...)>(dlsym(RTLD_NEXT, "ioctl"));
        x.tcgetattr = reinterpret_cast<int (*)(int, termios *)>(dlsym(RTLD_NEXT, "tcgetattr"));
        x.tcsetattr = reinterpret_cast<int (*)(int, int, const termios *)>(dlsym(RTLD_NEXT, "tcsetattr"));
        x.tcflush = reinterpret_cast<int (*)(int, int)>(dlsym(RTLD_NEXT, "tcflush"));
        return x;
    }();
    return r;
}

const char kIncoming[] = "ping"; // sent towards the code at every open
const int kIncomingSize = 4;

struct Device {
    std::string path;
    bool present = true;
    bool heldElsewhere = false;
    bool noModemLines = false;
    bool cts = true;
    bool dsr = true;
    unsigned ctsEdges = 0;
    unsigned dsrEdges = 0;
    int failStatusReads = 0;
    // A change that the test has scheduled for the moment a call returns.
    std::string changeAfter;
    int changeCts = -1;
    int changeDsr = -1;
    termios current{};
    std::set<int> fds;
    std::set<int> exclusiveFds;
    std::set<int> wakeFds; // one eventfd per thread inside TIOCMIWAIT
    SerialDeviceDouble::Stats stats;
};

struct OpenPort {
    std::shared_ptr<Device> device;
    int peer = -1;
};

std::mutex &lock()
{
    static std::mutex m;
    return m;
}
std::map<std::string, std::shared_ptr<Device>> &devices()
{
    static std::map<std::string, std::shared_ptr<Device>> d;
    return d;
}
std::map<int, OpenPort> &ports()
{
    static std::map<int, OpenPort> p;
    return p;
}
// Set once a device exists, so that a program that never makes one pays
// nothing for the double.
bool g_active = false;

// With SERIAL_DEVICE_DOUBLE_LOG set, every call on a port is also written
// to that file as "<device> <call>", for a test that watches another program.
int logFile()
{
    static const int fd = [] {
        const char *path = getenv("SERIAL_DEVICE_DOUBLE_LOG");
        return path ? real().open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
    }();
    return fd;
}

void note(Device &d, const std::string &call)
{
    d.stats.calls.push_back(call);
    if (logFile() >= 0) {
        const std::string line = d.path + " " + call + "\n";
        [[maybe_unused]] ssize_t n = ::write(logFile(), line.data(), line.size());
    }
}

void wakeWaiters(Device &d)
{
    for (int fd : d.wakeFds) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
    }
}

// A new level is one edge, counted as the kernel counts them.
void changeLines(Device &d, int cts, int dsr)
{
    if (cts >= 0 && bool(cts) != d.cts) {
        d.cts = cts;
        d.ctsEdges++;
    }
    if (dsr >= 0 && bool(dsr) != d.dsr) {
        d.dsr = dsr;
        d.dsrEdges++;
    }
    wakeWaiters(d);
}

// The scheduled change, made as `call` returns: after the call has taken
// its look at the lines, before its caller can do anything else.
void changeAfterCall(Device &d, const char *call)
{
    if (d.changeAfter != call)
        return;
    d.changeAfter.clear();
    changeLines(d, d.changeCts, d.changeDsr);
}

std::shared_ptr<Device> deviceOf(const std::string &path)
{
    auto it = devices().find(path);
    return it == devices().end() ? nullptr : it->second;
}

// -1: not a device of the double.
int openDevice(const char *path, int flags)
{
    if (!g_active || !path)
        return -1;
    std::lock_guard<std::mutex> guard(lock());
    std::shared_ptr<Device> d = deviceOf(path);
    if (!d)
        return -1;
    auto fail = [&](int error) {
        d->stats.failedOpens++;
        errno = error;
        return -2;
    };
    if (!d->present)
        return fail(ENOENT);
    if (d->heldElsewhere || !d->exclusiveFds.empty())
        return fail(EBUSY);
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | ((flags & O_CLOEXEC) ? SOCK_CLOEXEC : 0), 0, pair) != 0)
        return -2;
    if (flags & O_NONBLOCK)
        fcntl(pair[0], F_SETFL, fcntl(pair[0], F_GETFL) | O_NONBLOCK);
    [[maybe_unused]] ssize_t n = ::write(pair[1], kIncoming, kIncomingSize);
    ports()[pair[0]] = OpenPort{d, pair[1]};
    d->fds.insert(pair[0]);
    d->stats.opens++;
    d->stats.openNow = int(d->fds.size());
    d->stats.openFlags = flags;
    d->stats.calls.clear();
    note(*d, "open");
    d->stats.flushedBeforeSettings = false;
    d->stats.haveSettings = false;
    return pair[0];
}

int openWith(int (*next)(const char *, int, ...), const char *path, int flags, mode_t mode)
{
    const int fd = openDevice(path, flags);
    if (fd >= 0)
        return fd;
    if (fd == -2)
        return -1;
    return next(path, flags, mode);
}

OpenPort *portOf(int fd)
{
    auto it = ports().find(fd);
    return it == ports().end() ? nullptr : &it->second;
}

int failWith(int error)
{
    errno = error;
    return -1;
}

// Closes a descriptor the double made for itself, through the program's own
// close (the thread checker's, in a build with it), never with the double's
// lock held. The thread checker sees the descriptor's creation, so it must
// see its end too, or the next file that gets the number on another thread
// looks like a race.
void closeOwn(int fd)
{
    ::close(fd);
}

int modemWait(int fd, unsigned mask)
{
    std::unique_lock<std::mutex> guard(lock());
    OpenPort *p = portOf(fd);
    std::shared_ptr<Device> d = p->device;
    note(*d, "TIOCMIWAIT");
    d->stats.waits++;
    d->stats.waitMask = mask;
    d->stats.waiter = pthread_self();
    if (!d->present)
        return failWith(EIO);
    if (d->noModemLines)
        return failWith(ENOTTY);
    // As the kernel's wait: it takes the counts of edges as it begins and
    // wakes on a change of the count of a watched input after that; a
    // change before it began is not its business. At every wake that is not
    // for it, it takes the counts afresh. A signal ends it with EINTR.
    unsigned ctsBefore = d->ctsEdges, dsrBefore = d->dsrEdges;
    const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    d->wakeFds.insert(wake);
    d->stats.waitingNow++;
    int result = 0;
    for (;;) {
        if (!d->present) {
            result = failWith(EIO);
            break;
        }
        if (((mask & TIOCM_CTS) && d->ctsEdges != ctsBefore) || ((mask & TIOCM_DSR) && d->dsrEdges != dsrBefore))
            break;
        ctsBefore = d->ctsEdges;
        dsrBefore = d->dsrEdges;
        guard.unlock();
        pollfd pfd = {wake, POLLIN, 0};
        const int ready = poll(&pfd, 1, -1);
        const int error = errno;
        guard.lock();
        if (ready < 0 && error == EINTR) {
            result = failWith(EINTR);
            break;
        }
        uint64_t count;
        [[maybe_unused]] ssize_t n = ::read(wake, &count, sizeof count);
    }
    d->wakeFds.erase(wake);
    d->stats.waitingNow--;
    const int error = errno;
    changeAfterCall(*d, "TIOCMIWAIT");
    guard.unlock();
    closeOwn(wake);
    errno = error;
    return result;
}

int portIoctl(int fd, unsigned long request, void *arg)
{
    if (request == TIOCMIWAIT)
        return modemWait(fd, unsigned(reinterpret_cast<uintptr_t>(arg)));

    std::lock_guard<std::mutex> guard(lock());
    OpenPort *p = portOf(fd);
    Device &d = *p->device;
    switch (request) {
    case TIOCEXCL: note(d, "TIOCEXCL"); break;
    case TIOCNXCL: note(d, "TIOCNXCL"); break;
    case TIOCMGET: note(d, "TIOCMGET"); break;
    case TIOCGICOUNT: note(d, "TIOCGICOUNT"); break;
    case TIOCMBIS: note(d, "TIOCMBIS"); break;
    case TIOCMBIC: note(d, "TIOCMBIC"); break;
    case TIOCMSET: note(d, "TIOCMSET"); break;
    default: note(d, "ioctl " + std::to_string(request)); break;
    }
    if (!d.present)
        return failWith(EIO);
    switch (request) {
    case TIOCEXCL:
        d.exclusiveFds.insert(fd);
        d.stats.exclusive = true;
        return 0;
    case TIOCNXCL:
        d.exclusiveFds.erase(fd);
        d.stats.exclusive = !d.exclusiveFds.empty();
        return 0;
    case TIOCMGET: {
        d.stats.statusReads++;
        if (d.noModemLines)
            return failWith(ENOTTY);
        if (d.failStatusReads > 0) {
            d.failStatusReads--;
            return failWith(EIO);
        }
        int bits = (d.cts ? TIOCM_CTS : 0) | (d.dsr ? TIOCM_DSR : 0) | (d.stats.dtr ? TIOCM_DTR : 0)
                   | (d.stats.rts ? TIOCM_RTS : 0);
        *static_cast<int *>(arg) = bits;
        changeAfterCall(d, "TIOCMGET");
        return 0;
    }
    case TIOCGICOUNT: {
        // A tty without modem lines has no counts to give (EINVAL, as the
        // kernel answers for a pseudo-terminal).
        if (d.noModemLines)
            return failWith(EINVAL);
        serial_icounter_struct counts = {};
        counts.cts = int(d.ctsEdges);
        counts.dsr = int(d.dsrEdges);
        *static_cast<serial_icounter_struct *>(arg) = counts;
        changeAfterCall(d, "TIOCGICOUNT");
        return 0;
    }
    case TIOCMBIS:
    case TIOCMBIC:
    case TIOCMSET: {
        if (d.noModemLines)
            return failWith(ENOTTY);
        const int bits = *static_cast<const int *>(arg);
        const bool on = request != TIOCMBIC;
        if (request == TIOCMSET || bits & TIOCM_DTR)
            d.stats.dtr = request == TIOCMSET ? (bits & TIOCM_DTR) != 0 : on;
        if (request == TIOCMSET || bits & TIOCM_RTS)
            d.stats.rts = request == TIOCMSET ? (bits & TIOCM_RTS) != 0 : on;
        return 0;
    }
    default:
        return failWith(ENOTTY);
    }
}

} // namespace

extern "C" {

int open(const char *path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    return openWith(real().open, path, flags, mode);
}

int open64(const char *path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    return openWith(real().open64, path, flags, mode);
}

int __open_2(const char *path, int flags)
{
    return openWith(real().open, path, flags, 0);
}

int __open64_2(const char *path, int flags)
{
    return openWith(real().open64, path, flags, 0);
}

int close(int fd)
{
    int peer = -1;
    if (g_active) {
        std::lock_guard<std::mutex> guard(lock());
        if (OpenPort *p = portOf(fd)) {
            Device &d = *p->device;
            int unread = 0;
            real().ioctl(fd, FIONREAD, &unread);
            char sent[16];
            const ssize_t written = recv(p->peer, sent, sizeof sent, MSG_DONTWAIT);
            if (unread != kIncomingSize || written > 0)
                d.stats.readOrWritten = true;
            peer = p->peer;
            d.fds.erase(fd);
            d.exclusiveFds.erase(fd);
            d.stats.exclusive = !d.exclusiveFds.empty();
            d.stats.openNow = int(d.fds.size());
            note(d, "close");
            ports().erase(fd);
        }
    }
    if (peer >= 0)
        closeOwn(peer);
    return real().close(fd);
}

int ioctl(int fd, unsigned long request, ...) __THROW
{
    va_list args;
    va_start(args, request);
    void *arg = va_arg(args, void *);
    va_end(args);
    if (g_active) {
        bool mine;
        {
            std::lock_guard<std::mutex> guard(lock());
            mine = portOf(fd) != nullptr;
        }
        if (mine)
            return portIoctl(fd, request, arg);
    }
    return real().ioctl(fd, request, arg);
}

int tcgetattr(int fd, termios *settings) __THROW
{
    if (g_active) {
        std::lock_guard<std::mutex> guard(lock());
        if (OpenPort *p = portOf(fd)) {
            note(*p->device, "tcgetattr");
            *settings = p->device->current;
            return 0;
        }
    }
    return real().tcgetattr(fd, settings);
}

int tcsetattr(int fd, int when, const termios *settings) __THROW
{
    if (g_active) {
        std::lock_guard<std::mutex> guard(lock());
        if (OpenPort *p = portOf(fd)) {
            Device &d = *p->device;
            note(d, "tcsetattr");
            if (!d.present)
                return failWith(EIO);
            d.current = *settings;
            d.stats.settings = *settings;
            d.stats.haveSettings = true;
            return 0;
        }
    }
    return real().tcsetattr(fd, when, settings);
}

int tcflush(int fd, int queue) __THROW
{
    if (g_active) {
        std::lock_guard<std::mutex> guard(lock());
        if (OpenPort *p = portOf(fd)) {
            Device &d = *p->device;
            note(d, "tcflush");
            if (queue == TCIOFLUSH && !d.stats.haveSettings)
                d.stats.flushedBeforeSettings = true;
            return d.present ? 0 : failWith(EIO);
        }
    }
    return real().tcflush(fd, queue);
}

} // extern "C"

namespace SerialDeviceDouble {

void addDevice(const std::string &path)
{
    std::lock_guard<std::mutex> guard(lock());
    auto d = std::make_shared<Device>();
    // What a freshly booted port holds: canonical, echoing, 38400 baud with
    // hardware flow control, so that the code under test has to change it.
    d->current.c_iflag = ICRNL | IXON;
    d->current.c_oflag = OPOST | ONLCR;
    d->current.c_cflag = CS7 | PARENB | CREAD | HUPCL | CRTSCTS | CSTOPB;
    d->current.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
    cfsetispeed(&d->current, B38400);
    cfsetospeed(&d->current, B38400);
    d->path = path;
    devices()[path] = d;
    g_active = true;
}

void removeDevice(const std::string &path)
{
    std::lock_guard<std::mutex> guard(lock());
    devices().erase(path);
}

void setLines(const std::string &path, int cts, int dsr)
{
    std::lock_guard<std::mutex> guard(lock());
    changeLines(*deviceOf(path), cts, dsr);
}

void setLinesAfterNext(const std::string &path, const std::string &call, int cts, int dsr)
{
    std::lock_guard<std::mutex> guard(lock());
    Device &d = *deviceOf(path);
    d.changeAfter = call;
    d.changeCts = cts;
    d.changeDsr = dsr;
}

bool changePending(const std::string &path)
{
    std::lock_guard<std::mutex> guard(lock());
    return !deviceOf(path)->changeAfter.empty();
}

void pulseCts(const std::string &path)
{
    std::lock_guard<std::mutex> guard(lock());
    Device &d = *deviceOf(path);
    d.ctsEdges += 2;
    wakeWaiters(d);
}

void vanish(const std::string &path)
{
    std::lock_guard<std::mutex> guard(lock());
    Device &d = *deviceOf(path);
    d.present = false;
    wakeWaiters(d);
}

void setHeldElsewhere(const std::string &path, bool held)
{
    std::lock_guard<std::mutex> guard(lock());
    deviceOf(path)->heldElsewhere = held;
}

void failStatusReads(const std::string &path, int count)
{
    std::lock_guard<std::mutex> guard(lock());
    deviceOf(path)->failStatusReads = count;
}

void setNoModemLines(const std::string &path, bool none)
{
    std::lock_guard<std::mutex> guard(lock());
    deviceOf(path)->noModemLines = none;
}

Stats stats(const std::string &path)
{
    std::lock_guard<std::mutex> guard(lock());
    std::shared_ptr<Device> d = deviceOf(path);
    return d ? d->stats : Stats();
}

// Loaded into another program (LD_PRELOAD), the devices come from the
// environment: SERIAL_DEVICE_DOUBLE_DEVICES holds their paths, separated by
// colons, each with both inputs set.
__attribute__((constructor)) void addDevicesFromEnvironment()
{
    const char *list = getenv("SERIAL_DEVICE_DOUBLE_DEVICES");
    if (!list)
        return;
    std::string paths(list);
    size_t start = 0;
    while (start <= paths.size()) {
        const size_t end = std::min(paths.find(':', start), paths.size());
        if (end > start)
            addDevice(paths.substr(start, end - start));
        start = end + 1;
    }
}

bool interposed()
{
    // The functions the program finds first must come from this library.
    Dl_info self, found;
    if (!dladdr(reinterpret_cast<void *>(&wakeWaiters), &self))
        return false;
    for (const char *name : {"open", "open64", "close", "ioctl", "tcgetattr", "tcsetattr", "tcflush"}) {
        void *symbol = dlsym(RTLD_DEFAULT, name);
        if (!symbol || !dladdr(symbol, &found) || found.dli_fbase != self.dli_fbase)
            return false;
    }
    return true;
}

} // namespace SerialDeviceDouble
