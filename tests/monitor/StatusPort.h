#pragma once

#include <QByteArray>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// The monitor's status port gives its text on the loopback address.
inline bool statusPortAnswers()
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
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
