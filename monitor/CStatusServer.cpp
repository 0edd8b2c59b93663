#include "CStatusServer.h"

#include <cstdio>
#include <cstring>

CStatusServer::~CStatusServer()
{
    CloseStatusServer();
}

bool CStatusServer::Fail(int step, int error)
{
    m_serverState = step;
    m_lastError = error;
    return false;
}

bool CStatusServer::StartStatusServer(HWND hWnd)
{
    WSADATA wsaData;
    const int started = WSAStartup(MAKEWORD(2, 2), &wsaData);
    if (started != 0)
        return Fail(1, started);

    m_socket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (m_socket == INVALID_SOCKET)
        return Fail(2, WSAGetLastError());

    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(StatusPort);
    if (bind(m_socket, reinterpret_cast<const sockaddr *>(&address), sizeof address) == SOCKET_ERROR)
        return Fail(3, WSAGetLastError());

    if (listen(m_socket, ListenBacklog) == SOCKET_ERROR)
        return Fail(4, WSAGetLastError());

    if (WSAAsyncSelect(m_socket, hWnd, OrventoResource::StatusSocketMessage, FD_ACCEPT) == SOCKET_ERROR)
        return Fail(5, WSAGetLastError());

    m_serverState = ListeningState;
    m_lastError = 0;
    return true;
}

bool CStatusServer::ServeStatusClient()
{
    sockaddr_in peer;
    int peerLength = sizeof peer;
    SOCKET client = accept(m_socket, reinterpret_cast<sockaddr *>(&peer), &peerLength);
    if (client == INVALID_SOCKET)
        return false;

    char text[1024];
    std::snprintf(text, sizeof text, "Main=%d Bus=%d[%d] Speech=%d[%d] GIS=%d[%d] Call=%d[%d]",
                  m_mainStatus, m_busStatus, m_busCount, m_speechStatus, m_speechCount,
                  m_gisStatus, m_gisCount, m_callStatus, m_callCount);
    // The zero byte goes with the text.
    send(client, text, int(std::strlen(text)) + 1, 0);
    shutdown(client, SD_SEND);
    closesocket(client);
    return true;
}

void CStatusServer::CloseStatusServer()
{
    if (m_socket != INVALID_SOCKET)
        closesocket(m_socket);
    m_socket = INVALID_SOCKET;
    m_lastError = 0;
    m_serverState = 0;
}
