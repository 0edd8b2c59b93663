#include "SipPeer.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QTextStream>
#include <QUdpSocket>

#include <cstring>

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

namespace {

// Generous: a loaded machine may take seconds to start a program.
constexpr int startDeadlineMs = 60000;
// How long the peer may take to reach the point where it waits for a prompt.
constexpr int promptDeadlineMs = 30000;

// True when this network namespace has a UDP socket bound to the port on
// 127.0.0.1 (or on every address). Reading the kernel's table takes nothing
// away from the peer, unlike binding the port to see whether it is taken.
bool udpPortBound(quint16 port)
{
    QFile table(QStringLiteral("/proc/net/udp"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    const QString suffix = QStringLiteral(":%1").arg(port, 4, 16, QLatin1Char('0')).toUpper();
    const QStringList addresses = {QStringLiteral("0100007F") + suffix, QStringLiteral("00000000") + suffix};
    table.readLine(); // the heading
    while (!table.atEnd()) {
        const QStringList fields = QString::fromLatin1(table.readLine()).simplified().split(QLatin1Char(' '));
        if (fields.size() > 1 && addresses.contains(fields.at(1)))
            return true;
    }
    return false;
}

// Starts the program, and starts it again when it has not started within a
// while: on a loaded machine a child was seen stuck between fork and exec for
// good, which a new child does not inherit.
bool startProgram(QProcess &process, const QString &program, const QStringList &arguments)
{
    for (int attempt = 1; attempt <= 3; ++attempt) {
        process.start(program, arguments);
        if (process.waitForStarted(startDeadlineMs / 3))
            return true;
        qWarning("%s did not start (attempt %d): %s", qPrintable(program), attempt,
                 qPrintable(process.errorString()));
        process.kill();
        process.waitForFinished(5000);
    }
    return false;
}

} // namespace

bool SipPeer::start()
{
    QFile fields(m_dir.filePath(QStringLiteral("peer.csv")));
    if (!fields.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QTextStream text(&fields);
    text.setCodec("UTF-8");
    text << "SEQUENTIAL\n" << m_user << ';' << m_password << ';' << m_mode << ';' << m_expires << ";\n";
    text.flush();
    fields.close();

    // Everything on the wire, written packet by packet so the test reads
    // it while the peer runs.
    m_capture.setProcessChannelMode(QProcess::MergedChannels);
    QDeadlineTimer deadline(startDeadlineMs);
    const bool captureStarted = startProgram(m_capture, QStringLiteral("tcpdump"),
                    {QStringLiteral("-i"), QStringLiteral("lo"), QStringLiteral("-n"),
                     QStringLiteral("--immediate-mode"), QStringLiteral("-U"),
                     QStringLiteral("-s"), QStringLiteral("0"), QStringLiteral("-B"), QStringLiteral("16384"),
                     QStringLiteral("-w"), m_dir.filePath(QStringLiteral("wire.pcap")),
                     m_watchAudio ? QStringLiteral("udp and (port 5070 or port 6000)")
                                  : QStringLiteral("udp and port 5070")});
    if (!captureStarted)
        return false;
    deadline.setRemainingTime(startDeadlineMs);
    QByteArray captureOutput;
    while (!captureOutput.contains("listening on")) {
        if (m_capture.state() != QProcess::Running || deadline.hasExpired()
            || !m_capture.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
            captureOutput += m_capture.readAll();
            qWarning("tcpdump is not capturing: %s", captureOutput.constData());
            return false;
        }
        captureOutput += m_capture.readAll();
    }

    m_process.setWorkingDirectory(m_dir.path());
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.setStandardOutputFile(m_dir.filePath(QStringLiteral("sipp.out")));
    const bool peerStarted = startProgram(m_process, QStringLiteral("sipp"),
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
    if (!peerStarted)
        return false;
    // Ready once its port is bound. Waiting for the process to finish, in
    // short steps, notices at once a peer that has died.
    while (!udpPortBound(5070)) {
        if (m_process.waitForFinished(20) || m_process.state() != QProcess::Running) {
            qWarning("sipp ended before it was ready (exit code %d):\n%s", m_process.exitCode(),
                     qPrintable(output()));
            return false;
        }
        if (deadline.hasExpired()) {
            qWarning("sipp did not take its port within %d ms:\n%s", startDeadlineMs, qPrintable(output()));
            return false;
        }
    }
    return true;
}

QString SipPeer::output() const
{
    QFile file(m_dir.filePath(QStringLiteral("sipp.out")));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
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

namespace {

// Compiled once: the prompt's wait looks at every message at each poll.
const QRegularExpression callIdHeader(QStringLiteral("^Call-ID:\\s*(\\S+)"),
                                      QRegularExpression::MultilineOption | QRegularExpression::CaseInsensitiveOption);
const QRegularExpression inviteSequence(QStringLiteral("^CSeq:\\s*\\d+\\s+INVITE\\s*$"),
                                        QRegularExpression::MultilineOption
                                            | QRegularExpression::CaseInsensitiveOption);

QString callIdOf(const SipPeer::Message &m)
{
    const QRegularExpressionMatch header = callIdHeader.match(m.text);
    return header.hasMatch() ? header.captured(1) : QString();
}

bool isAnswerToInvite(const SipPeer::Message &m, const QLatin1String &status)
{
    return !m.received && m.firstLine.startsWith(status) && inviteSequence.match(m.text).hasMatch();
}

} // namespace

bool SipPeer::prompt()
{
    // A prompt that reaches the peer before it waits for one ends the call
    // there: it waits once its 180 for the call is on the wire, and, once it
    // has answered, once the kiosk's ACK is.
    QString callId;
    const auto ready = [&] {
        bool ringing = false, answered = false, acknowledged = false;
        for (const Message &m : messages()) {
            if (m.received && m.firstLine.startsWith(QLatin1String("INVITE "))) {
                callId = callIdOf(m);
                ringing = answered = acknowledged = false;
            } else if (!callId.isEmpty() && callIdOf(m) == callId) {
                ringing |= isAnswerToInvite(m, QLatin1String("SIP/2.0 180"));
                answered |= isAnswerToInvite(m, QLatin1String("SIP/2.0 200"));
                acknowledged |= m.received && m.firstLine.startsWith(QLatin1String("ACK "));
            }
        }
        return ringing && (!answered || acknowledged);
    };
    if (!QTest::qWaitFor(ready, promptDeadlineMs))
        return false;
    // The peer knows the call by its Call-ID alone; each prompt is a request
    // of its own (its own CSeq and branch), never taken for a retransmission.
    ++m_prompts;
    QUdpSocket socket;
    if (!socket.bind(QHostAddress(QHostAddress::LocalHost), 0))
        return false;
    const QByteArray request = QStringLiteral("MESSAGE sip:operator@127.0.0.1:5070 SIP/2.0\r\n"
                                              "Via: SIP/2.0/UDP 127.0.0.1:%1;branch=z9hG4bKprompt%2\r\n"
                                              "From: <sip:test@127.0.0.1>;tag=prompt%2\r\n"
                                              "To: <sip:operator@127.0.0.1:5070>\r\n"
                                              "Call-ID: %3\r\n"
                                              "CSeq: %2 MESSAGE\r\n"
                                              "Max-Forwards: 70\r\n"
                                              "Content-Length: 0\r\n\r\n")
                                   .arg(socket.localPort())
                                   .arg(m_prompts)
                                   .arg(callId)
                                   .toUtf8();
    return socket.writeDatagram(request, QHostAddress::LocalHost, 5070) == request.size();
}

QString SipPeer::requestIdentity(const QString &text)
{
    // One request, however often it is sent: its method, its dialog's
    // Call-ID, its CSeq and the branch of its topmost Via. The stack does not
    // repeat it byte for byte: it sends the ACK of an answer that came again
    // with the Via's parameters in another order.
    const QStringList lines = text.split(QRegularExpression(QStringLiteral("\r?\n")));
    if (lines.isEmpty())
        return QString();
    QString callId, cseq, branch;
    for (int i = 1; i < lines.size() && !lines.at(i).isEmpty(); ++i) {
        const QString line = lines.at(i);
        const int colon = line.indexOf(QLatin1Char(':'));
        if (colon < 0)
            continue;
        const QString name = line.left(colon).trimmed().toLower();
        const QString value = line.mid(colon + 1).trimmed();
        if (name == QLatin1String("call-id") || name == QLatin1String("i"))
            callId = value;
        else if (name == QLatin1String("cseq"))
            cseq = value.simplified();
        else if ((name == QLatin1String("via") || name == QLatin1String("v")) && branch.isEmpty()) {
            const QRegularExpressionMatch match =
                QRegularExpression(QStringLiteral(";\\s*branch\\s*=\\s*([^;,\\s]+)"),
                                   QRegularExpression::CaseInsensitiveOption)
                    .match(value);
            branch = match.hasMatch() ? match.captured(1) : value;
        }
    }
    return lines.first().section(QLatin1Char(' '), 0, 0) + QLatin1Char('\n') + callId + QLatin1Char('\n') + cseq
        + QLatin1Char('\n') + branch;
}

int SipPeer::received(const QString &method) const
{
    // A retransmission (the answer was late on a loaded machine) is the same
    // request.
    QSet<QString> requests;
    for (const Message &m : messages())
        if (m.received && m.firstLine.startsWith(method + QLatin1Char(' ')))
            requests.insert(requestIdentity(m.text));
    return requests.size();
}
