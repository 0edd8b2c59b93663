#pragma once
// The name server of a test's network namespace (tests/isolated --net points
// the machine's resolver at 127.0.0.1): it hears every query on UDP port 53
// of 127.0.0.1 and answers each that the name does not exist, or answers
// nothing at all.

#include <QList>
#include <QString>
#include <QUdpSocket>

class NameServer
{
public:
    enum Answer { NoSuchName, Nothing };

    struct Query
    {
        qint64 atMs = 0; // monotonicMs() when it came
        quint16 id = 0;
        quint16 type = 0;
        QString name;
    };

    explicit NameServer(Answer answer);

    bool start();
    // Every query heard so far, in order; a retransmission counts again.
    const QList<Query> &queries();

    // Milliseconds of a monotonic clock that the whole test process shares.
    static qint64 monotonicMs();

private:
    void readPending();

    Answer m_answer;
    QUdpSocket m_socket;
    QList<Query> m_queries;
};
