#pragma once

// The few Winsock calls of the status server, over POSIX sockets.
//
// SOCKET is an unsigned handle as on Windows, so the calls below take
// precedence over the POSIX functions of the same name (which take an int
// descriptor) wherever a SOCKET is passed; `socket` itself is the POSIX one,
// whose -1 turns into INVALID_SOCKET on assignment. WSAGetLastError is errno.
//
// WSAAsyncSelect watches the socket with a socket notifier of the GUI
// thread and posts the message to the window when the event is ready, as
// Winsock does: once, and again only after the socket's re-enabling call
// (accept for FD_ACCEPT) has been made. Like Winsock it puts the socket into
// non-blocking mode, so an accept with nothing waiting fails at once.

#include "Win32.h"

#include <netinet/in.h>
#include <sys/socket.h>

typedef UINT_PTR SOCKET;
constexpr SOCKET INVALID_SOCKET = ~SOCKET(0);
constexpr int SOCKET_ERROR = -1;

constexpr int SD_SEND = SHUT_WR;

// The only network event the layer delivers.
constexpr long FD_ACCEPT = 0x08;

#define MAKEWORD(low, high) (WORD((BYTE(low)) | (WORD(BYTE(high)) << 8)))
#define WSAMAKESELECTREPLY(event, error) (DWORD(WORD(event)) | (DWORD(WORD(error)) << 16))

typedef sockaddr SOCKADDR;
typedef sockaddr_in SOCKADDR_IN;

struct WSADATA
{
    WORD wVersion;
    WORD wHighVersion;
    char szDescription[257];
    char szSystemStatus[129];
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char *lpVendorInfo;
};
typedef WSADATA *LPWSADATA;

// Always succeeds: there is nothing to load. Fills the data with the
// version asked for.
int WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData);
int WSAGetLastError();

int bind(SOCKET s, const sockaddr *name, int namelen);
int listen(SOCKET s, int backlog);
SOCKET accept(SOCKET s, sockaddr *addr, int *addrlen);
int send(SOCKET s, const char *buf, int len, int flags);
int shutdown(SOCKET s, int how);
// Also ends a WSAAsyncSelect on the socket.
int closesocket(SOCKET s);

int WSAAsyncSelect(SOCKET s, HWND hWnd, UINT wMsg, long lEvent);
