#include "NameServer.h"

#include <QNetworkDatagram>
#include <QtEndian>

#include <chrono>

namespace {

constexpr int headerBytes = 12;

// The question's name in dotted form and where its type begins; false when
// the question is cut short or uses compression, which a query does not.
bool readQuestion(const QByteArray &packet, QString *name, int *typeAt)
{
    QStringList labels;
    int at = headerBytes;
    while (at < packet.size()) {
        const int length = quint8(packet.at(at));
        if (length == 0) {
            *name = labels.join(QLatin1Char('.'));
            *typeAt = at + 1;
            return *typeAt + 4 <= packet.size();
        }
        if (length > 63 || at + 1 + length > packet.size())
            return false;
        labels.append(QString::fromLatin1(packet.mid(at + 1, length)));
        at += 1 + length;
    }
    return false;
}

} // namespace

NameServer::NameServer(Answer answer) : m_answer(answer)
{
    QObject::connect(&m_socket, &QUdpSocket::readyRead, [this] { readPending(); });
}

bool NameServer::start()
{
    return m_socket.bind(QHostAddress::LocalHost, 53);
}

qint64 NameServer::monotonicMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

const QList<NameServer::Query> &NameServer::queries()
{
    readPending();
    return m_queries;
}

void NameServer::readPending()
{
    while (m_socket.hasPendingDatagrams()) {
        const QNetworkDatagram datagram = m_socket.receiveDatagram();
        const QByteArray packet = datagram.data();
        Query query;
        query.atMs = monotonicMs();
        int typeAt = 0;
        if (packet.size() < headerBytes || !readQuestion(packet, &query.name, &typeAt))
            continue;
        query.id = qFromBigEndian<quint16>(packet.constData());
        query.type = qFromBigEndian<quint16>(packet.constData() + typeAt);
        m_queries.append(query);
        if (m_answer == Nothing)
            continue;
        // The header with the query's identifier, "response", the query's
        // "recursion desired", "recursion available" and "no such name";
        // the question as it came; no records.
        QByteArray reply = packet.left(typeAt + 4);
        const quint16 flags = qFromBigEndian<quint16>(packet.constData() + 2);
        qToBigEndian<quint16>(0x8000 | (flags & 0x0100) | 0x0080 | 0x0003, reply.data() + 2);
        qToBigEndian<quint16>(1, reply.data() + 4);
        for (int field = 6; field < headerBytes; field += 2)
            qToBigEndian<quint16>(0, reply.data() + field);
        m_socket.writeDatagram(reply, datagram.senderAddress(), quint16(datagram.senderPort()));
    }
}
