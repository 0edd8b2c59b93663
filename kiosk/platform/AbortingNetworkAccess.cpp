/*
 * Sets a proxy reply between the QML engine and each real network reply. The manager's
 * createRequest builds the real reply and hands the proxy to the engine. The proxy mirrors the
 * real reply's metadata, data, errors and end as they come. Destroyed while the request still
 * runs, it aborts the request. It reads straight through, so the real reply's capped read buffer
 * bounds what waits in memory.
 */
#include "AbortingNetworkAccess.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>

namespace {

// How much of a reply Qt's network thread reads ahead of the script: a
// flood that comes faster than the screen's thread takes it waits on the
// network, not in memory.
constexpr qint64 kReadAhead = 1024 * 1024;

// What the script sees of a reply: the request's status, headers, body and
// ends, passed on as they come. Let go unfinished, it aborts the request.
class AbortingReply : public QNetworkReply
{
public:
    AbortingReply(QNetworkReply *request, QObject *parent)
        : QNetworkReply(parent), m_request(request)
    {
        setRequest(request->request());
        setUrl(request->url());
        setOperation(request->operation());
        // Unbuffered, so every read reaches readData and no second copy of the body gathers here.
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        request->setReadBufferSize(kReadAhead);
        // Metadata is copied before each re-emitted signal, so a handler that reads headers or the
        // status sees them current.
        connect(request, &QNetworkReply::metaDataChanged, this, [this] {
            takeMetaData();
            emit metaDataChanged();
        });
        connect(request, &QIODevice::readyRead, this, [this] {
            takeMetaData();
            emit readyRead();
        });
        connect(request, &QNetworkReply::errorOccurred, this, [this](QNetworkReply::NetworkError code) {
            takeMetaData();
            setError(code, m_request->errorString());
            emit errorOccurred(code);
        });
        connect(request, &QNetworkReply::finished, this, [this] {
            takeMetaData();
            // setFinished comes before the signal, so a handler that checks isFinished gets true.
            setFinished(true);
            emit finished();
        });
    }

    ~AbortingReply() override
    {
        if (!m_request)
            return;
        // Only a running request is aborted; a finished one is just freed, later rather than at
        // once.
        if (!m_request->isFinished())
            m_request->abort();
        m_request->deleteLater();
    }

    void abort() override
    {
        if (m_request)
            m_request->abort();
    }

    bool isSequential() const override { return true; }

    qint64 bytesAvailable() const override
    {
        // The proxy's own count is normally 0 because it is Unbuffered; the bytes wait in the
        // inner reply.
        return QNetworkReply::bytesAvailable() + (m_request ? m_request->bytesAvailable() : 0);
    }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        if (!m_request)
            return -1;
        const qint64 n = m_request->read(data, maxSize);
        // A read of 0 bytes after finished becomes -1, end of data; before that, 0 only means
        // nothing has arrived yet.
        return (n == 0 && isFinished()) ? -1 : n;
    }

private:
    void takeMetaData()
    {
        for (const QNetworkRequest::Attribute attribute :
             {QNetworkRequest::HttpStatusCodeAttribute, QNetworkRequest::HttpReasonPhraseAttribute,
              QNetworkRequest::RedirectionTargetAttribute}) {
            // Only the status code, reason phrase and redirect target are copied; other attributes
            // stay unset on the proxy.
            setAttribute(attribute, m_request->attribute(attribute));
        }
        for (const RawHeaderPair &header : m_request->rawHeaderPairs())
            setRawHeader(header.first, header.second);
    }

    // Becomes null when the inner reply is destroyed first; the destructor, abort, bytesAvailable
    // and readData check for that.
    QPointer<QNetworkReply> m_request;
};

class AbortingNetworkAccessManager : public QNetworkAccessManager
{
public:
    using QNetworkAccessManager::QNetworkAccessManager;

protected:
    QNetworkReply *createRequest(Operation operation, const QNetworkRequest &request,
                                 QIODevice *outgoingData) override
    {
        QNetworkReply *reply = QNetworkAccessManager::createRequest(operation, request, outgoingData);
        // Parented to the manager, so a proxy the engine never deletes still goes with the
        // manager.
        return new AbortingReply(reply, this);
    }
};

} // namespace

QNetworkAccessManager *AbortingNetworkAccessFactory::create(QObject *parent)
{
    return new AbortingNetworkAccessManager(parent);
}
