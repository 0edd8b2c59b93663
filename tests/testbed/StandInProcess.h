#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

// A stand-in of the test bed (testbed/*.py) in a process of its own, on a
// port the system chose, for tests written in C++. Its control port is
// reached over verified HTTPS, as the kiosk reaches the service.
//
//     StandInProcess transit("transit_service.py", {"--key", key});
//     QVERIFY(transit.isRunning());
//     config.transitServiceHost = transit.host();           // "127.0.0.1:PORT"
//     QVERIFY(transit.control({{"mode", "http500"}}));
//     QJsonArray sent = transit.log();
class StandInProcess
{
public:
    StandInProcess(const QString &script, const QStringList &args = {});
    ~StandInProcess();
    StandInProcess(const StandInProcess &) = delete;
    StandInProcess &operator=(const StandInProcess &) = delete;

    bool isRunning() const { return m_port > 0; }
    int port() const { return m_port; }
    // "127.0.0.1:PORT", the form of the kiosk's host settings.
    QString host() const;
    // "https://HOST:PORT" for 127.0.0.1 or localhost.
    QString origin(const QString &hostName = QStringLiteral("127.0.0.1")) const;

    // POST /__control; false when the stand-in refused the command.
    bool control(const QJsonObject &command);
    // The stand-in's state, as a control command without members answers
    // it; empty when it did not answer.
    QJsonObject state();
    // GET /__log: the requests received, oldest first.
    QJsonArray log();
    // GET with the path and query given; the reply body, or empty on failure.
    QByteArray get(const QString &pathAndQuery, int *status = nullptr);

private:
    QByteArray call(const QByteArray &method, const QString &pathAndQuery,
                    const QByteArray &body, int *status);

    QProcess m_process;
    int m_port = 0;
};
