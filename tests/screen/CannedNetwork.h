#pragma once

#include <QMutex>
#include <QNetworkAccessManager>
#include <QQmlNetworkAccessManagerFactory>
#include <QStringList>
#include <QVector>

// The network of the QML engine in the logic tests: every request is recorded,
// and answered with the reply the test queued for the first matching path
// fragment, or left unanswered when none matches. A status of 0 stands for a
// request that got no HTTP answer (the connection failed). Requests may come
// from any thread (the engine fetches images on a loader thread of its own).
class CannedNetwork : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariantList requests READ requests)

public:
    QVariantList requests() const;

    Q_INVOKABLE void answer(const QString &pathFragment, int status, const QString &body);
    Q_INVOKABLE void reset();

    struct Reply {
        QString pathFragment;
        int status;
        QByteArray body;
    };
    void record(const QUrl &url);
    const Reply *replyFor(const QUrl &url) const;

private:
    mutable QMutex m_mutex;
    QStringList m_requests;
    QVector<Reply> m_replies;
};

class CannedNetworkFactory : public QQmlNetworkAccessManagerFactory
{
public:
    explicit CannedNetworkFactory(CannedNetwork *network) : m_network(network) {}
    QNetworkAccessManager *create(QObject *parent) override;

private:
    CannedNetwork *m_network;
};
