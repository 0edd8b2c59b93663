#include "Winsock.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <unistd.h>

namespace {

int descriptor(SOCKET s)
{
    return static_cast<int>(s);
}

// One asynchronous selection per socket, as Winsock keeps it.
struct AsyncSelection
{
    std::unique_ptr<QSocketNotifier> notifier;
    HWND window = nullptr;
    UINT message = 0;
};

std::map<SOCKET, AsyncSelection> &selections()
{
    static std::map<SOCKET, AsyncSelection> all;
    return all;
}

void endSelection(SOCKET s)
{
    selections().erase(s);
}

// The re-enabling call for FD_ACCEPT has been made: the next waiting
// connection posts the message again.
void reenableAccept(SOCKET s)
{
    auto found = selections().find(s);
    if (found != selections().end())
        found->second.notifier->setEnabled(true);
}

} // namespace

int WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData)
{
    if (lpWSAData) {
        std::memset(lpWSAData, 0, sizeof *lpWSAData);
        lpWSAData->wVersion = wVersionRequested;
        lpWSAData->wHighVersion = MAKEWORD(2, 2);
        std::strcpy(lpWSAData->szDescription, "POSIX sockets");
        std::strcpy(lpWSAData->szSystemStatus, "Running");
    }
    return 0;
}

int WSAGetLastError()
{
    return errno;
}

int bind(SOCKET s, const sockaddr *name, int namelen)
{
    // Winsock binds a port whose earlier connections still wait out their
    // TIME-WAIT; Linux does so only with SO_REUSEADDR, which still refuses a
    // port that another socket listens on.
    const int reuse = 1;
    ::setsockopt(descriptor(s), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    return ::bind(descriptor(s), name, static_cast<socklen_t>(namelen));
}

int listen(SOCKET s, int backlog)
{
    return ::listen(descriptor(s), backlog);
}

SOCKET accept(SOCKET s, sockaddr *addr, int *addrlen)
{
    socklen_t length = addrlen ? static_cast<socklen_t>(*addrlen) : 0;
    int accepted = ::accept(descriptor(s), addr, addrlen ? &length : nullptr);
    const int error = errno;
    if (addrlen && accepted >= 0)
        *addrlen = static_cast<int>(length);
    reenableAccept(s);
    errno = error;
    return accepted < 0 ? INVALID_SOCKET : static_cast<SOCKET>(accepted);
}

int send(SOCKET s, const char *buf, int len, int flags)
{
    // A peer that has gone must not end the program with SIGPIPE.
    ssize_t sent = ::send(descriptor(s), static_cast<const void *>(buf), static_cast<size_t>(len), flags | MSG_NOSIGNAL);
    return sent < 0 ? SOCKET_ERROR : static_cast<int>(sent);
}

int shutdown(SOCKET s, int how)
{
    return ::shutdown(descriptor(s), how);
}

int closesocket(SOCKET s)
{
    endSelection(s);
    return ::close(descriptor(s));
}

int WSAAsyncSelect(SOCKET s, HWND hWnd, UINT wMsg, long lEvent)
{
    endSelection(s);
    if (lEvent == 0)
        return 0;
    if (lEvent != FD_ACCEPT) {
        errno = EINVAL;
        return SOCKET_ERROR;
    }
    const int fd = descriptor(s);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        return SOCKET_ERROR;

    AsyncSelection &selection = selections()[s];
    selection.window = hWnd;
    selection.message = wMsg;
    selection.notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QSocketNotifier *notifier = selection.notifier.get();
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [s, notifier]() {
        auto found = selections().find(s);
        if (found == selections().end())
            return;
        // Posted once; accept enables the next notice.
        notifier->setEnabled(false);
        PostMessageW(found->second.window, found->second.message, WPARAM(s),
                     LPARAM(WSAMAKESELECTREPLY(FD_ACCEPT, 0)));
    });
    return 0;
}
