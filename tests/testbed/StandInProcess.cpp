#include "StandInProcess.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

StandInProcess::StandInProcess(const QString &script, const QStringList &args)
{
    m_process.setProgram(QStringLiteral(TESTBED_PYTHON));
    // Port 0 asks the script to let the system choose; the chosen port comes back on standard
    // output.
    m_process.setArguments(QStringList{QStringLiteral(TESTBED_DIR "/") + script,
                                       QStringLiteral("--port"), QStringLiteral("0")}
                           + args);
    // Only standard error is forwarded to the test's output, so that standard output stays
    // readable for the port line.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start();
    if (!m_process.waitForStarted(10000))
        return;
    QElapsedTimer waited;
    waited.start();
    // Waits up to 30 s for one whole line, stopping early if the process exits.
    while (!m_process.canReadLine() && m_process.state() == QProcess::Running
           && waited.elapsed() < 30000)
        m_process.waitForReadyRead(500);
    const QByteArray line = m_process.readLine().trimmed();
    // "listening on " is 13 characters, so "listening on 8443" gives 8443; any other first line,
    // or none, leaves the port at 0 and isRunning false.
    if (line.startsWith("listening on "))
        m_port = line.mid(13).toInt();
}

StandInProcess::~StandInProcess()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // Asks the process to end first, and kills it only if it is still running after 5 s.
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString StandInProcess::host() const
{
    return QStringLiteral("127.0.0.1:%1").arg(m_port);
}

QString StandInProcess::origin(const QString &hostName) const
{
    return QStringLiteral("https://%1:%2").arg(hostName).arg(m_port);
}

bool StandInProcess::control(const QJsonObject &command)
{
    int status = 0;
    call("POST", QStringLiteral("/__control"), QJsonDocument(command).toJson(), &status);
    // Any status other than 200, including 0 when there was no answer, counts as refused.
    return status == 200;
}

QJsonObject StandInProcess::state()
{
    return QJsonDocument::fromJson(call("POST", QStringLiteral("/__control"), "{}", nullptr)).object();
}

QJsonArray StandInProcess::log()
{
    return QJsonDocument::fromJson(get(QStringLiteral("/__log"))).array();
}

QByteArray StandInProcess::get(const QString &pathAndQuery, int *status)
{
    return call("GET", pathAndQuery, {}, status);
}

QByteArray StandInProcess::call(const QByteArray &method, const QString &pathAndQuery,
                                const QByteArray &body, int *status)
{
    QNetworkAccessManager access;
    QNetworkRequest request(QUrl(origin() + pathAndQuery));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QNetworkReply *reply = access.sendCustomRequest(request, method, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The timer caps the wait at 15 s; on timeout the reply is unfinished, its body is dropped and
    // the status attribute reads as 0.
    QTimer::singleShot(15000, &loop, &QEventLoop::quit);
    loop.exec();
    if (status)
        *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray data = reply->isFinished() ? reply->readAll() : QByteArray();
    // abort stops a reply still in flight, so that deleting it does not leave a request running.
    reply->abort();
    delete reply;
    return data;
}
