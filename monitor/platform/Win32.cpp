#include "Win32.h"

#include <QString>
#include <QStringList>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

thread_local DWORD lastError = 0;

// ---- Handles ----------------------------------------------------------------

struct Object
{
    virtual ~Object() = default;
};

// A mapping: the object's descriptor, which holds it by a shared flock.
struct Mapping : Object
{
    QByteArray name;
    int fd = -1;
};

struct Process : Object
{
    pid_t pid = 0;
    int pidfd = -1; // refers to this very process, should its id be reused
};

// A view: its pages, and a descriptor of its own on the object, through
// which it is copied.
struct View
{
    size_t size = 0;
    int fd = -1;
    off_t offset = 0;
};

std::mutex viewsLock;
std::map<const void *, View> &views()
{
    static std::map<const void *, View> table;
    return table;
}

// The object of that name, read-only; -1 when there is none or the name is
// anything but a regular file. Anyone may put a FIFO, a link or a device at
// the free name: the open neither waits for a FIFO's writer nor follows a
// link.
int openObject(const QByteArray &name)
{
    const int fd = shm_open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW, 0);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = ENOENT;
        return -1;
    }
    return fd;
}

// Whether the name still refers to the object open on `fd`.
bool nameRefersTo(const QByteArray &name, int fd)
{
    struct stat held, named;
    if (fstat(fd, &held) != 0)
        return false;
    const int fresh = openObject(name);
    if (fresh < 0)
        return false;
    const bool same = fstat(fresh, &named) == 0 && named.st_dev == held.st_dev
                      && named.st_ino == held.st_ino;
    close(fresh);
    return same;
}

// Lets go of a held object: when nobody else holds it (the exclusive lock is
// had at once), its name goes with it, as with the last handle of a mapping.
void release(const QByteArray &name, int fd)
{
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && nameRefersTo(name, fd))
        shm_unlink(name.constData());
    close(fd);
}

// ---- Times -------------------------------------------------------------------

struct Clock
{
    bool test = false;
    DWORD tick = 0;
    SYSTEMTIME local = {};
};

Clock &testClock()
{
    static Clock c;
    return c;
}

std::mutex clockLock;

SYSTEMTIME fromTm(const struct tm &t, int milliseconds)
{
    SYSTEMTIME s;
    s.wYear = WORD(t.tm_year + 1900);
    s.wMonth = WORD(t.tm_mon + 1);
    s.wDayOfWeek = WORD(t.tm_wday);
    s.wDay = WORD(t.tm_mday);
    s.wHour = WORD(t.tm_hour);
    s.wMinute = WORD(t.tm_min);
    s.wSecond = WORD(t.tm_sec);
    s.wMilliseconds = WORD(milliseconds);
    return s;
}

// The test clock's local time moved on: through a calendar in UTC, so that
// no time zone change of the machine moves it.
SYSTEMTIME addMilliseconds(const SYSTEMTIME &s, DWORD milliseconds)
{
    struct tm t = {};
    t.tm_year = s.wYear - 1900;
    t.tm_mon = s.wMonth - 1;
    t.tm_mday = s.wDay;
    t.tm_hour = s.wHour;
    t.tm_min = s.wMinute;
    t.tm_sec = s.wSecond;
    const long long total = (long long)s.wMilliseconds + milliseconds;
    time_t seconds = timegm(&t) + time_t(total / 1000);
    struct tm moved;
    gmtime_r(&seconds, &moved);
    return fromTm(moved, int(total % 1000));
}

// ---- X11 -----------------------------------------------------------------------

// A connection of our own, opened on first use and kept for the whole run.
Display *display()
{
    static Display *connection = XOpenDisplay(nullptr);
    return connection;
}

// Our own windows' handles lie above 2^32; X window ids below.
bool isXWindow(HWND hWnd)
{
    const uintptr_t value = reinterpret_cast<uintptr_t>(hWnd);
    return value != 0 && value <= 0xFFFFFFFFu;
}

Window toXWindow(HWND hWnd)
{
    return Window(reinterpret_cast<uintptr_t>(hWnd));
}

bool hasProperty(Display *dpy, Window window, Atom property)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    const int status = XGetWindowProperty(dpy, window, property, 0, 0, False, AnyPropertyType, &type,
                                          &format, &count, &after, &data);
    if (data)
        XFree(data);
    return status == Success && type != None;
}

// The client window in a top-level window: the window itself when it has
// WM_STATE or nothing below it has; else the first descendant that has it
// (a window manager's frame holds the client).
Window clientOf(Display *dpy, Window window, Atom wmState, int depth = 0)
{
    if (hasProperty(dpy, window, wmState) || depth > 2)
        return window;
    Window rootReturn, parent, *children = nullptr;
    unsigned int count = 0;
    Window found = None;
    if (XQueryTree(dpy, window, &rootReturn, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && found == None; ++i) {
            const Window inner = clientOf(dpy, children[i], wmState, depth + 1);
            if (inner != children[i] || hasProperty(dpy, inner, wmState))
                found = inner;
        }
    }
    if (children)
        XFree(children);
    return found == None ? window : found;
}

// X errors (a window that went away while being looked at) are answers, not
// reasons to end the program.
int ignoreXError(Display *, XErrorEvent *)
{
    return 0;
}

// The path a process runs from, given its /proc/PID/exe link and the link's
// text. Once its program file has been replaced (a copy renamed over it, as a
// program is updated) or removed, the system adds " (deleted)" to the text;
// the process still runs what it started from that path. A file whose name
// really ends so is told apart by being the very file the process runs.
std::string runningFrom(const std::string &link, const std::string &text)
{
    static const std::string mark = " (deleted)";
    if (text.size() <= mark.size() || text.compare(text.size() - mark.size(), mark.size(), mark) != 0)
        return text;
    struct stat running, named;
    if (stat(link.c_str(), &running) != 0)
        return text;
    if (stat(text.c_str(), &named) == 0 && named.st_dev == running.st_dev && named.st_ino == running.st_ino)
        return text;
    return text.substr(0, text.size() - mark.size());
}

std::string narrow(LPCWSTR text)
{
    return QString::fromWCharArray(text).toLocal8Bit().toStdString();
}

} // namespace

DWORD GetLastError()
{
    return lastError;
}

void SetLastError(DWORD error)
{
    lastError = error;
}

BOOL CloseHandle(HANDLE object)
{
    auto *handle = static_cast<Object *>(object);
    if (!handle) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (auto *mapping = dynamic_cast<Mapping *>(handle))
        release(mapping->name, mapping->fd);
    if (auto *process = dynamic_cast<Process *>(handle)) {
        if (process->pidfd >= 0)
            close(process->pidfd);
    }
    delete handle;
    return TRUE;
}

// ---- Times -------------------------------------------------------------------

DWORD GetTickCount()
{
    {
        std::lock_guard<std::mutex> guard(clockLock);
        if (testClock().test)
            return testClock().tick;
    }
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return DWORD(uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u);
}

void GetLocalTime(SYSTEMTIME *time)
{
    if (!time)
        return;
    {
        std::lock_guard<std::mutex> guard(clockLock);
        if (testClock().test) {
            *time = testClock().local;
            return;
        }
    }
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm local;
    localtime_r(&now.tv_sec, &local);
    *time = fromTm(local, int(now.tv_nsec / 1000000));
}

void Sleep(DWORD milliseconds)
{
    {
        std::lock_guard<std::mutex> guard(clockLock);
        if (testClock().test) {
            testClock().tick += milliseconds;
            testClock().local = addMilliseconds(testClock().local, milliseconds);
            return;
        }
    }
    struct timespec rest = {time_t(milliseconds / 1000), long(milliseconds % 1000) * 1000000L};
    while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
}

namespace TestClock {

void use(DWORD tick, const SYSTEMTIME &localTime)
{
    std::lock_guard<std::mutex> guard(clockLock);
    testClock().test = true;
    testClock().tick = tick;
    testClock().local = localTime;
}

void useReal()
{
    std::lock_guard<std::mutex> guard(clockLock);
    testClock().test = false;
}

bool inUse()
{
    std::lock_guard<std::mutex> guard(clockLock);
    return testClock().test;
}

void advance(DWORD milliseconds)
{
    std::lock_guard<std::mutex> guard(clockLock);
    testClock().tick += milliseconds;
    testClock().local = addMilliseconds(testClock().local, milliseconds);
}

void setTick(DWORD tick)
{
    std::lock_guard<std::mutex> guard(clockLock);
    testClock().tick = tick;
}

void setLocalTime(const SYSTEMTIME &localTime)
{
    std::lock_guard<std::mutex> guard(clockLock);
    testClock().local = localTime;
}

} // namespace TestClock

// ---- Named shared memory ---------------------------------------------------

HANDLE OpenFileMappingA(DWORD dwDesiredAccess, BOOL, LPCSTR lpName)
{
    if (dwDesiredAccess != FILE_MAP_READ || !lpName || !*lpName || std::strchr(lpName, '/')) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const QByteArray name = QByteArray("/") + lpName;
    // A holder's exclusive lock (creating, replacing or removing the object)
    // lasts a few system calls: look again a few times.
    for (int round = 0; round < 100; ++round) {
        const int fd = openObject(name);
        if (fd < 0) {
            SetLastError(errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
            return nullptr;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            // Nobody holds it: what a killed kiosk left behind is no mapping.
            close(fd);
            SetLastError(ERROR_FILE_NOT_FOUND);
            return nullptr;
        }
        if (flock(fd, LOCK_SH | LOCK_NB) == 0 && nameRefersTo(name, fd)) {
            auto *mapping = new Mapping;
            mapping->name = name;
            mapping->fd = fd;
            return mapping;
        }
        close(fd);
        usleep(1000);
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
}

LPVOID MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess, DWORD dwFileOffsetHigh,
                     DWORD dwFileOffsetLow, SIZE_T dwNumberOfBytesToMap)
{
    auto *mapping = dynamic_cast<Mapping *>(static_cast<Object *>(hFileMappingObject));
    if (!mapping || dwDesiredAccess != FILE_MAP_READ) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    const off_t offset = off_t((uint64_t(dwFileOffsetHigh) << 32) | dwFileOffsetLow);
    struct stat st;
    if (fstat(mapping->fd, &st) != 0 || offset >= st.st_size) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    size_t size = dwNumberOfBytesToMap ? dwNumberOfBytesToMap : size_t(st.st_size - offset);
    // Beyond the object's end a read would fault; a view never reaches there.
    if (off_t(offset + off_t(size)) > st.st_size) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    const int fd = fcntl(mapping->fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    void *data = mmap(nullptr, size, PROT_READ, MAP_SHARED, mapping->fd, offset);
    if (data == MAP_FAILED) {
        close(fd);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(viewsLock);
    views()[data] = View{size, fd, offset};
    return data;
}

BOOL CopyFromView(LPVOID lpDestination, LPCVOID lpView, SIZE_T dwNumberOfBytes)
{
    View view;
    {
        std::lock_guard<std::mutex> guard(viewsLock);
        const auto it = views().find(lpView);
        if (it == views().end() || !lpDestination || dwNumberOfBytes > it->second.size) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        view = it->second;
    }
    // Read from the object, not through the pages: a holder may have cut it
    // since the view was made, and the pages past its end would fault.
    auto *to = static_cast<char *>(lpDestination);
    size_t copied = 0;
    while (copied < dwNumberOfBytes) {
        const ssize_t got = pread(view.fd, to + copied, dwNumberOfBytes - copied, view.offset + off_t(copied));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            SetLastError(ERROR_HANDLE_EOF);
            return FALSE;
        }
        copied += size_t(got);
    }
    return TRUE;
}

BOOL UnmapViewOfFile(LPCVOID lpBaseAddress)
{
    View view;
    {
        std::lock_guard<std::mutex> guard(viewsLock);
        const auto it = views().find(lpBaseAddress);
        if (it == views().end()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        view = it->second;
        views().erase(it);
    }
    munmap(const_cast<void *>(lpBaseAddress), view.size);
    close(view.fd);
    return TRUE;
}

// ---- Processes -------------------------------------------------------------------

BOOL K32EnumProcesses(DWORD *lpidProcess, DWORD cb, DWORD *lpcbNeeded)
{
    DIR *proc = opendir("/proc");
    if (!proc || !lpidProcess || !lpcbNeeded) {
        if (proc)
            closedir(proc);
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const DWORD room = cb / sizeof(DWORD);
    DWORD count = 0;
    while (const struct dirent *entry = readdir(proc)) {
        char *end = nullptr;
        const unsigned long pid = std::strtoul(entry->d_name, &end, 10);
        if (!*entry->d_name || *end || pid == 0 || pid > UINT32_MAX)
            continue;
        if (count < room)
            lpidProcess[count++] = DWORD(pid);
    }
    closedir(proc);
    // In ascending order, as the system lists them.
    std::sort(lpidProcess, lpidProcess + count);
    *lpcbNeeded = count * sizeof(DWORD);
    return TRUE;
}

HANDLE OpenProcess(DWORD dwDesiredAccess, BOOL, DWORD dwProcessId)
{
    if (dwProcessId == 0 || !(dwDesiredAccess & (PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const int pidfd = int(syscall(SYS_pidfd_open, pid_t(dwProcessId), 0));
    if (pidfd < 0 && errno != ENOSYS) {
        SetLastError(errno == EPERM ? ERROR_ACCESS_DENIED : ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (pidfd < 0 && kill(pid_t(dwProcessId), 0) != 0 && errno != EPERM) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto *process = new Process;
    process->pid = pid_t(dwProcessId);
    process->pidfd = pidfd;
    return process;
}

BOOL QueryFullProcessImageNameW(HANDLE hProcess, DWORD, LPWSTR lpExeName, DWORD *lpdwSize)
{
    auto *process = dynamic_cast<Process *>(static_cast<Object *>(hProcess));
    if (!process || !lpExeName || !lpdwSize) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    char path[PATH_MAX];
    const std::string link = "/proc/" + std::to_string(process->pid) + "/exe";
    const ssize_t length = readlink(link.c_str(), path, sizeof path - 1);
    if (length < 0) {
        // Gone, a zombie, or a kernel thread.
        SetLastError(errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    path[length] = '\0';
    const std::wstring wide = QString::fromLocal8Bit(QByteArray::fromStdString(runningFrom(link, path))).toStdWString();
    if (wide.size() + 1 > *lpdwSize) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::wcscpy(lpExeName, wide.c_str());
    *lpdwSize = DWORD(wide.size());
    return TRUE;
}

BOOL TerminateProcess(HANDLE hProcess, UINT)
{
    auto *process = dynamic_cast<Process *>(static_cast<Object *>(hProcess));
    if (!process) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const long result = process->pidfd >= 0
                            ? syscall(SYS_pidfd_send_signal, process->pidfd, SIGKILL, nullptr, 0)
                            : kill(process->pid, SIGKILL);
    if (result != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return TRUE;
}

BOOL PathFitsSystem(LPCWSTR lpPath)
{
    return lpPath && narrow(lpPath).size() < size_t(PATH_MAX);
}

BOOL ProcessRunsFile(HANDLE hProcess, LPCWSTR lpFileName)
{
    auto *process = dynamic_cast<Process *>(static_cast<Object *>(hProcess));
    if (!process || !lpFileName || !*lpFileName || !PathFitsSystem(lpFileName)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    struct stat named;
    if (stat(narrow(lpFileName).c_str(), &named) != 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    const std::string link = "/proc/" + std::to_string(process->pid) + "/exe";
    char text[PATH_MAX];
    const ssize_t length = readlink(link.c_str(), text, sizeof text - 1);
    struct stat running;
    if (length < 0 || stat(link.c_str(), &running) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    text[length] = '\0';
    auto same = [&](const struct stat &file) { return file.st_dev == named.st_dev && file.st_ino == named.st_ino; };
    if (same(running))
        return TRUE;
    // Replaced in place since it started: it runs from the path that now
    // holds the file the name gives.
    const std::string from = runningFrom(link, text);
    struct stat there;
    return from != text && stat(from.c_str(), &there) == 0 && same(there) ? TRUE : FALSE;
}

DWORD GetModuleFileNameW(HMODULE, LPWSTR lpFilename, DWORD nSize)
{
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length < 0 || nSize == 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    path[length] = '\0';
    // An updated program still runs from its path, not from "PATH (deleted)".
    const std::wstring wide =
        QString::fromLocal8Bit(QByteArray::fromStdString(runningFrom("/proc/self/exe", path))).toStdWString();
    // As Windows does: cut to the buffer, ended with a zero, and say so.
    const size_t copied = std::min<size_t>(wide.size(), nSize - 1);
    std::wmemcpy(lpFilename, wide.data(), copied);
    lpFilename[copied] = L'\0';
    if (copied < wide.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return nSize;
    }
    SetLastError(ERROR_SUCCESS);
    return DWORD(copied);
}

HINSTANCE ShellExecuteW(HWND, LPCWSTR lpOperation, LPCWSTR lpFile, LPCWSTR lpParameters,
                        LPCWSTR lpDirectory, int)
{
    const HINSTANCE notFound = reinterpret_cast<HINSTANCE>(uintptr_t(2));
    if (!lpFile || !*lpFile || (lpOperation && std::wcscmp(lpOperation, L"open") != 0))
        return notFound;
    const std::string file = narrow(lpFile);
    const std::string directory = lpDirectory && *lpDirectory ? narrow(lpDirectory) : std::string();
    std::vector<std::string> words = {file};
    if (lpParameters) {
        const QStringList parameters =
            QString::fromWCharArray(lpParameters).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (const QString &parameter : parameters)
            words.push_back(parameter.toLocal8Bit().toStdString());
    }
    // Everything the child needs is made before the fork: after it only
    // async-signal-safe calls are allowed.
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(&word[0]);
    argv.push_back(nullptr);

    // The grandchild reports a failed exec through this pipe; a successful
    // one closes it.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return notFound;
    const pid_t child = fork();
    if (child < 0) {
        close(report[0]);
        close(report[1]);
        return notFound;
    }
    if (child == 0) {
        // A session of its own, and no parent to wait for it: the
        // grandchild is adopted by the system.
        setsid();
        const pid_t grandchild = fork();
        if (grandchild != 0)
            _exit(grandchild < 0 ? 1 : 0);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig = 1; sig < NSIG; ++sig)
            signal(sig, SIG_DFL);
        const int null = open("/dev/null", O_RDONLY);
        if (null >= 0) {
            dup2(null, 0);
            if (null != 0)
                close(null);
        }
        // None of the monitor's descriptors (its listening socket above all)
        // may live on in the kiosk.
        const int keep = report[1];
        const int limit = int(sysconf(_SC_OPEN_MAX));
        for (int fd = 3; fd < limit && fd < 65536; ++fd) {
            if (fd != keep)
                close(fd);
        }
        if (!directory.empty() && chdir(directory.c_str()) != 0) {
            const int error = errno;
            (void)!write(keep, &error, sizeof error);
            _exit(127);
        }
        execv(argv[0], argv.data());
        const int error = errno;
        (void)!write(keep, &error, sizeof error);
        _exit(127);
    }
    close(report[1]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t got;
    while ((got = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    if (got > 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return notFound;
    return reinterpret_cast<HINSTANCE>(uintptr_t(42));
}

// ---- Desktop windows ---------------------------------------------------------------

BOOL EnumWindows(WNDENUMPROC lpEnumFunc, LPARAM lParam)
{
    Display *dpy = display();
    if (!dpy || !lpEnumFunc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto previous = XSetErrorHandler(ignoreXError);
    const Atom wmState = XInternAtom(dpy, "WM_STATE", False);
    Window rootReturn, parent, *children = nullptr;
    unsigned int count = 0;
    std::vector<Window> clients;
    // The server lists the root's children bottom first; Windows lists the
    // top-level windows from the top of the stacking order down.
    if (XQueryTree(dpy, DefaultRootWindow(dpy), &rootReturn, &parent, &children, &count)) {
        for (unsigned int i = count; i > 0; --i)
            clients.push_back(clientOf(dpy, children[i - 1], wmState));
    }
    if (children)
        XFree(children);
    XSetErrorHandler(previous);
    for (const Window window : clients) {
        if (!lpEnumFunc(reinterpret_cast<HWND>(uintptr_t(window)), lParam))
            break;
    }
    return TRUE;
}

int GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount)
{
    if (!lpString || nMaxCount <= 0)
        return 0;
    lpString[0] = L'\0';
    Display *dpy = display();
    if (!dpy || !isXWindow(hWnd))
        return 0;
    const auto previous = XSetErrorHandler(ignoreXError);
    QString title;
    bool found = false;
    Atom type = None;
    int format = 0;
    unsigned long length = 0, after = 0;
    unsigned char *data = nullptr;
    const Atom netWmName = XInternAtom(dpy, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    if (XGetWindowProperty(dpy, toXWindow(hWnd), netWmName, 0, 4096, False, utf8, &type, &format,
                           &length, &after, &data) == Success
        && type == utf8 && format == 8 && data) {
        title = QString::fromUtf8(reinterpret_cast<const char *>(data), int(length));
        found = true;
    }
    if (data)
        XFree(data);
    if (!found) {
        XTextProperty name = {};
        if (XGetWMName(dpy, toXWindow(hWnd), &name) && name.value) {
            if (name.encoding == XA_STRING)
                title = QString::fromLatin1(reinterpret_cast<const char *>(name.value), int(name.nitems));
            else
                title = QString::fromUtf8(reinterpret_cast<const char *>(name.value), int(name.nitems));
        }
        if (name.value)
            XFree(name.value);
    }
    XSetErrorHandler(previous);
    const std::wstring wide = title.toStdWString();
    const size_t copied = std::min<size_t>(wide.size(), size_t(nMaxCount - 1));
    std::wmemcpy(lpString, wide.data(), copied);
    lpString[copied] = L'\0';
    return int(copied);
}

BOOL SetForegroundWindow(HWND hWnd)
{
    if (!isXWindow(hWnd))
        return hWnd ? TRUE : FALSE;
    Display *dpy = display();
    if (!dpy)
        return FALSE;
    const auto previous = XSetErrorHandler(ignoreXError);
    // Ask the window manager, if there is one; without one the raise alone
    // brings it to the top.
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = toXWindow(hWnd);
    event.xclient.message_type = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 1; // from an application
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
    XRaiseWindow(dpy, toXWindow(hWnd));
    XSync(dpy, False);
    XSetErrorHandler(previous);
    return TRUE;
}

BOOL ShowWindow(HWND hWnd, int nCmdShow)
{
    if (!isXWindow(hWnd))
        return FALSE;
    Display *dpy = display();
    if (!dpy)
        return FALSE;
    const auto previous = XSetErrorHandler(ignoreXError);
    XWindowAttributes attributes = {};
    const bool wasVisible = XGetWindowAttributes(dpy, toXWindow(hWnd), &attributes)
                            && attributes.map_state != IsUnmapped;
    if (nCmdShow == SW_HIDE)
        XUnmapWindow(dpy, toXWindow(hWnd));
    else
        XMapRaised(dpy, toXWindow(hWnd));
    XSync(dpy, False);
    XSetErrorHandler(previous);
    return wasVisible ? TRUE : FALSE;
}

// ---- Texts -----------------------------------------------------------------------

int _wcsicmp(const wchar_t *string1, const wchar_t *string2)
{
    auto lower = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? wchar_t(c - L'A' + L'a') : c; };
    for (;; ++string1, ++string2) {
        const wchar_t a = lower(*string1), b = lower(*string2);
        if (a != b)
            return a < b ? -1 : 1;
        if (a == L'\0')
            return 0;
    }
}
