#pragma once

#include <QByteArray>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

// The monitor's status port gives its text on the loopback address. One look
// waits at most 5 s for it: a monitor that takes the connection and never
// answers fails the caller's wait instead of holding the test for good.
inline bool statusPortAnswers()
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    const timeval bound{5, 0};
    if (s >= 0) {
        // The send bound also bounds the connect.
        ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
        ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(51632);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool answered = false;
    if (s >= 0 && ::connect(s, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
        char text[128] = {};
        answered = ::recv(s, text, sizeof text - 1, MSG_WAITALL) > 0 && qstrncmp(text, "Main=", 5) == 0;
    }
    if (s >= 0)
        ::close(s);
    return answered;
}
