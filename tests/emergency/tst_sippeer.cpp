// The test peer tells one request from another on the wire as the kiosk's
// stack sends them: a request sent again is counted once, however the stack
// writes it the second time, and two requests are never taken for one.

#include "SipPeer.h"

#include <QtTest>

namespace {

// A request as the kiosk's stack writes it, lines joined with CR LF.
QString request(const QStringList &lines)
{
    return lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n\r\n");
}

const QString ackLine = QStringLiteral("ACK sip:operator@127.0.0.1:5070 SIP/2.0");
const QString from = QStringLiteral("From: <sip:7301@127.0.0.1>;tag=KmJVmFzNd");
const QString to = QStringLiteral("To: <sip:112@127.0.0.1>;tag=28825C2");
const QString ackCseq = QStringLiteral("CSeq: 20 ACK");
const QString callId = QStringLiteral("Call-ID: 5xX~zmgqDQ");

} // namespace

class SipPeerTest : public QObject
{
    Q_OBJECT

private slots:
    void sameRequest_data();
    void sameRequest();
};

void SipPeerTest::sameRequest_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("same");

    const QString ack = request({ackLine, QStringLiteral("Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK.teab0KSop;rport"),
                                 from, to, ackCseq, callId, QStringLiteral("Content-Length: 0")});
    QTest::newRow("sent again byte for byte") << ack << ack << true;
    // Seen from the kiosk on a loaded machine: its first ACK, and the ACKs
    // of the answer that came again, with the Via's parameters swapped.
    QTest::newRow("ACK again, Via parameters in another order")
        << request({ackLine, QStringLiteral("Via: SIP/2.0/UDP 127.0.0.1:5060;rport;branch=z9hG4bK.teab0KSop"), from, to,
                    ackCseq, callId, QStringLiteral("Content-Length: 0")})
        << ack << true;
    QTest::newRow("compact header names")
        << request({ackLine, QStringLiteral("v: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK.teab0KSop"), from, to,
                    ackCseq, QStringLiteral("i: 5xX~zmgqDQ")})
        << ack << true;
    QTest::newRow("ACK of another call")
        << request({ackLine, QStringLiteral("Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK.teab0KSop;rport"), from, to,
                    ackCseq, QStringLiteral("Call-ID: Qw3~other"), QStringLiteral("Content-Length: 0")})
        << ack << false;
    const QString registerLine = QStringLiteral("REGISTER sip:127.0.0.1:5070 SIP/2.0");
    QTest::newRow("REGISTER and its answer to the challenge")
        << request({registerLine, QStringLiteral("Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK.8rMTWNHAA;rport"),
                    QStringLiteral("CSeq: 20 REGISTER"), QStringLiteral("Call-ID: esvrJp426D")})
        << request({registerLine, QStringLiteral("Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK.S35wem~uk;rport"),
                    QStringLiteral("CSeq: 21 REGISTER"), QStringLiteral("Call-ID: esvrJp426D"),
                    QStringLiteral("Authorization: Digest realm=\"pavilo.test\"")})
        << false;
    QTest::newRow("a new transaction, the rest alike")
        << request({registerLine, QStringLiteral("Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK.first;rport"),
                    QStringLiteral("CSeq: 20 REGISTER"), QStringLiteral("Call-ID: esvrJp426D")})
        << request({registerLine, QStringLiteral("Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK.second;rport"),
                    QStringLiteral("CSeq: 20 REGISTER"), QStringLiteral("Call-ID: esvrJp426D")})
        << false;
    QTest::newRow("CANCEL of the INVITE it names")
        << request({QStringLiteral("CANCEL sip:112@127.0.0.1:5070 SIP/2.0"),
                    QStringLiteral("Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK.1V7AjVucf;rport"),
                    QStringLiteral("CSeq: 20 CANCEL"), callId})
        << request({QStringLiteral("INVITE sip:112@127.0.0.1:5070 SIP/2.0"),
                    QStringLiteral("Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK.1V7AjVucf;rport"),
                    QStringLiteral("CSeq: 20 INVITE"), callId})
        << false;
}

void SipPeerTest::sameRequest()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, same);
    QCOMPARE(SipPeer::requestIdentity(first) == SipPeer::requestIdentity(second), same);
}

QTEST_GUILESS_MAIN(SipPeerTest)
#include "tst_sippeer.moc"
