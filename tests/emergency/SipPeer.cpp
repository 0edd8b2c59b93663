#include "SipPeer.h"

#include <QFile>
#include <cstring>
#include <QRegularExpression>
#include <QTextStream>
#include <QUdpSocket>
#include <QThread>

SipPeer::SipPeer(const QString &user, const QString &password, const QString &mode, int expiresSec,
                 bool watchAudio)
    : m_user(user), m_password(password), m_mode(mode), m_expires(expiresSec), m_watchAudio(watchAudio)
{
}

SipPeer::~SipPeer()
{
    stop();
}

QString SipPeer::scenarioDir()
{
    return QStringLiteral(PAVILO_SIP_TESTBED);
}

bool SipPeer::start()
{
    QFile fields(m_dir.filePath(QStringLiteral("peer.csv")));
    if (!fields.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QTextStream(&fields) << "SEQUENTIAL\n"
                         << m_user << ';' << m_password << ';' << m_mode << ';' << m_expires << ";\n";
    fields.close();

    // Everything on the wire, written packet by packet so the test reads
    // it while the peer runs.
    m_capture.setProcessChannelMode(QProcess::MergedChannels);
    m_capture.start(QStringLiteral("tcpdump"),
                    {QStringLiteral("-i"), QStringLiteral("lo"), QStringLiteral("-n"),
                     QStringLiteral("--immediate-mode"), QStringLiteral("-U"),
                     QStringLiteral("-s"), QStringLiteral("0"), QStringLiteral("-B"), QStringLiteral("16384"),
                     QStringLiteral("-w"), m_dir.filePath(QStringLiteral("wire.pcap")),
                     m_watchAudio ? QStringLiteral("udp and (port 5070 or port 6000)")
                                  : QStringLiteral("udp and port 5070")});
    if (!m_capture.waitForStarted(5000))
        return false;
    while (!m_capture.readAll().contains("listening on")) {
        if (!m_capture.waitForReadyRead(5000))
            return false;
    }

    m_process.setWorkingDirectory(m_dir.path());
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.setStandardOutputFile(m_dir.filePath(QStringLiteral("sipp.out")));
    m_process.start(QStringLiteral("sipp"),
                    {QStringLiteral("-sf"), scenarioDir() + QStringLiteral("/peer.xml"),
                     QStringLiteral("-inf"), fields.fileName(),
                     QStringLiteral("-i"), QStringLiteral("127.0.0.1"),
                     QStringLiteral("-p"), QStringLiteral("5070"),
                     QStringLiteral("-mi"), QStringLiteral("127.0.0.1"),
                     QStringLiteral("-mp"), QStringLiteral("6000"),
                     QStringLiteral("-rtp_echo"), QStringLiteral("-aa"), QStringLiteral("-nostdin"),
                     QStringLiteral("-t"), QStringLiteral("u1"),
                     // A refresh comes with the Call-ID of the dialog just
                     // ended; it must not be dropped as a late message.
                     QStringLiteral("-deadcall_wait"), QStringLiteral("1")});
    if (!m_process.waitForStarted(5000))
        return false;
    // Ready once its port is taken.
    for (int i = 0; i < 100; ++i) {
        QUdpSocket probe;
        if (!probe.bind(QHostAddress(QStringLiteral("127.0.0.1")), 5070))
            return true;
        probe.close();
        if (m_process.state() != QProcess::Running)
            return false;
        QThread::msleep(20);
    }
    return false;
}

void SipPeer::stop()
{
    for (QProcess *process : {&m_process, &m_capture}) {
        if (process->state() == QProcess::NotRunning)
            continue;
        process->terminate();
        if (!process->waitForFinished(3000)) {
            process->kill();
            process->waitForFinished(3000);
        }
    }

}

QList<SipPeer::Packet> SipPeer::packets() const
{
    // The capture is a classic pcap file of the loopback interface (Ethernet
    // frames), written packet by packet.
    QList<Packet> out;
    QFile file(m_dir.filePath(QStringLiteral("wire.pcap")));
    if (!file.open(QIODevice::ReadOnly))
        return out;
    const QByteArray data = file.readAll();
    auto u32 = [&](int at) {
        quint32 v;
        memcpy(&v, data.constData() + at, 4);
        return v;
    };
    int at = 24;
    while (at + 16 <= data.size()) {
        const qint64 sec = u32(at), usec = u32(at + 4);
        const int length = static_cast<int>(u32(at + 8));
        at += 16;
        if (at + length > data.size())
            break;
        const QByteArray frame = data.mid(at, length);
        at += length;
        if (frame.size() < 14 + 20 + 8)
            continue;
        const auto *bytes = reinterpret_cast<const unsigned char *>(frame.constData());
        if (bytes[12] != 0x08 || bytes[13] != 0x00 || bytes[14 + 9] != 17)
            continue; // not IPv4 UDP
        const int ipHeader = (bytes[14] & 0x0f) * 4;
        const int udp = 14 + ipHeader;
        Packet p;
        p.timeUs = sec * 1000000 + usec;
        p.sourcePort = static_cast<quint16>(bytes[udp] << 8 | bytes[udp + 1]);
        p.destinationPort = static_cast<quint16>(bytes[udp + 2] << 8 | bytes[udp + 3]);
        p.payload = frame.mid(udp + 8);
        out.append(p);
    }
    return out;
}

QList<SipPeer::Message> SipPeer::messages() const
{
    QList<Message> out;
    for (const Packet &p : packets()) {
        if (p.sourcePort != 5070 && p.destinationPort != 5070)
            continue;
        Message m;
        m.received = p.destinationPort == 5070;
        m.text = QString::fromUtf8(p.payload);
        m.firstLine = m.text.section(QLatin1Char('\n'), 0, 0).trimmed();
        m.wireTimeUs = p.timeUs;
        out.append(m);
    }
    return out;
}

int SipPeer::rtpToPeer() const
{
    int n = 0;
    for (const Packet &p : packets())
        n += p.destinationPort == 6000;
    return n;
}

int SipPeer::rtpFromPeer() const
{
    int n = 0;
    for (const Packet &p : packets())
        n += p.sourcePort == 6000;
    return n;
}

int SipPeer::received(const QString &method) const
{
    int n = 0;
    for (const Message &m : messages())
        if (m.received && m.firstLine.startsWith(method + QLatin1Char(' ')))
            ++n;
    return n;
}
