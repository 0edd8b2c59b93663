#pragma once

#include "OrventoResources.h"
#include "platform/Winsock.h"

// The monitor's TCP status port: every connection receives the channels'
// statuses and counts as one text with its zero byte, then the end of the
// stream. Runs on the GUI thread; connections arrive as WM_USER+11 at the
// window given to StartStatusServer.
class CStatusServer
{
public:
    // The listening queue holds what arrives while a check runs. Linux
    // answers a burst beyond a short queue with SYN cookies, and a client
    // whose handshake then finds the queue full is dropped without a trace
    // while it waits for the text (it sends nothing): a queue as long as
    // the system allows keeps every such client.
    enum { StatusPort = 51632, ListenBacklog = SOMAXCONN, ListeningState = 99 };

    CStatusServer() = default;
    ~CStatusServer();
    CStatusServer(const CStatusServer &) = delete;
    CStatusServer &operator=(const CStatusServer &) = delete;

    bool StartStatusServer(HWND hWnd);
    bool ServeStatusClient();
    void CloseStatusServer();

    SOCKET m_socket = INVALID_SOCKET;
    int m_lastError = 0;
    // 0: not started or closed; 1 to 5: the start-up step that failed;
    // 99: listening.
    int m_serverState = 0;

    // Written by the health check, published as they are.
    int m_mainStatus = 0;
    int m_busStatus = 0;
    int m_speechStatus = 0;
    int m_gisStatus = 0;
    int m_callStatus = 0;
    int m_busCount = 0;
    int m_speechCount = 0;
    int m_gisCount = 0;
    int m_callCount = 0;

private:
    bool Fail(int step, int error);
};
