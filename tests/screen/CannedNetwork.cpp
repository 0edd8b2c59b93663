/*
 * Stands in for the QML engine's network with an access manager whose requests are recorded in the
 * shared CannedNetwork and answered from the answers it holds. Each reply takes its status and
 * body from the first queued answer whose path fragment appears in the URL. It delivers them on
 * the next event-loop turn, so signals connected right after the request still arrive. With no
 * matching answer, the reply never finishes. CannedNetwork's lists sit behind its mutex because
 * requests come from several threads.
 */
#include "CannedNetwork.h"

#include <QNetworkReply>
#include <QTimer>

namespace {

class CannedReply : public QNetworkReply
{
public:
    CannedReply(const QNetworkRequest &request, const CannedNetwork::Reply *reply, QObject *parent)
        : QNetworkReply(parent)
    {
        setRequest(request);
        setUrl(request.url());
        setOperation(QNetworkAccessManager::GetOperation);
        // A reply must be open before its reader can read from it, and Unbuffered makes each read
        // call readData directly.
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        if (!reply)
            return; // never answered
        const int status = reply->status;
        m_body = reply->body;
        QTimer::singleShot(0, this, [this, status] {
            // A status of 0 sets an error and no status code, while any other status is sent as
            // the HTTP status with the body's length. Both paths then finish.
            if (status == 0) {
                setError(QNetworkReply::ConnectionRefusedError, QStringLiteral("refused"));
                emit errorOccurred(QNetworkReply::ConnectionRefusedError);
            } else {
                setAttribute(QNetworkRequest::HttpStatusCodeAttribute, status);
                setHeader(QNetworkRequest::ContentLengthHeader, m_body.size());
                emit metaDataChanged();
                emit readyRead();
            }
            setFinished(true);
            emit finished();
        });
    }

    void abort() override {}
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override
    {
        // For a 10-byte body read up to offset 4, this gives 6.
        return m_body.size() - m_offset + QIODevice::bytesAvailable();
    }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        // For a 10-byte body at offset 8 and maxSize 4, this gives 2.
        const qint64 n = qMin(maxSize, qint64(m_body.size()) - m_offset);
        if (n <= 0)
            return isFinished() ? -1 : 0;
        memcpy(data, m_body.constData() + m_offset, size_t(n));
        m_offset += n;
        return n;
    }

private:
    QByteArray m_body;
    qint64 m_offset = 0;
};

class CannedAccessManager : public QNetworkAccessManager
{
public:
    CannedAccessManager(CannedNetwork *network, QObject *parent)
        : QNetworkAccessManager(parent), m_network(network)
    {
    }

protected:
    QNetworkReply *createRequest(Operation, const QNetworkRequest &request, QIODevice *) override
    {
        m_network->record(request.url());
        return new CannedReply(request, m_network->replyFor(request.url()), this);
    }

private:
    CannedNetwork *m_network;
};

} // namespace

QVariantList CannedNetwork::requests() const
{
    QMutexLocker lock(&m_mutex);
    QVariantList list;
    for (const QString &url : m_requests)
        list.append(url);
    return list;
}

void CannedNetwork::answer(const QString &pathFragment, int status, const QString &body)
{
    QMutexLocker lock(&m_mutex);
    m_replies.append({pathFragment, status, body.toUtf8()});
}

void CannedNetwork::reset()
{
    QMutexLocker lock(&m_mutex);
    m_requests.clear();
    m_replies.clear();
}

void CannedNetwork::record(const QUrl &url)
{
    QMutexLocker lock(&m_mutex);
    m_requests.append(url.toString());
}

const CannedNetwork::Reply *CannedNetwork::replyFor(const QUrl &url) const
{
    QMutexLocker lock(&m_mutex);
    const QString text = url.toString();
    for (const Reply &reply : m_replies) {
        if (text.contains(reply.pathFragment))
            return &reply;
    }
    return nullptr;
}

QNetworkAccessManager *CannedNetworkFactory::create(QObject *parent)
{
    return new CannedAccessManager(m_network, parent);
}
