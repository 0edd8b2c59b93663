#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// The far side of the emergency line for a test: sipp running the test bed's
// registrar-and-operator scenario on 127.0.0.1:5070 (inside the test's own
// network namespace), its operator echoing the call's audio back.
class SipPeer
{
public:
    struct Message
    {
        bool received = false; // by the peer, from the kiosk
        QString firstLine;
        QString text;
        qint64 wireTimeUs = 0; // when it crossed the loopback interface
    };

    // mode: answer, ring, decline, hangup or prompted (see testbed/sip/peer.xml).
    // watchAudio: also record the call's audio packets (the capture of SIP
    // alone is lighter and loses nothing under load).
    SipPeer(const QString &user, const QString &password, const QString &mode, int expiresSec = 300,
            bool watchAudio = false);
    ~SipPeer();

    // True once the peer listens; on failure what went wrong, with sipp's own
    // output, is on the test's log.
    bool start();
    void stop();
    // What sipp has written so far.
    QString output() const;

    // Everything the peer has sent and received so far.
    QList<Message> messages() const;
    // Requests of this method that reached the peer, retransmissions counted
    // once.
    int received(const QString &method) const;
    // Moves the operator of mode "prompted" on in the call of the last INVITE
    // that reached the peer: the first prompt answers it, the next one hangs
    // up. Sent once the peer waits for it (it has rung, and the kiosk has
    // acknowledged its answer); false when that does not come within 30 s or
    // the prompt could not be sent.
    bool prompt();
    // Audio packets to and from the operator's media port.
    int rtpToPeer() const;
    int rtpFromPeer() const;

    static QString scenarioDir();
    // What a request and each retransmission of it have in common, and no
    // other request has.
    static QString requestIdentity(const QString &text);

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QProcess m_capture;
    struct Packet
    {
        qint64 timeUs;
        quint16 sourcePort, destinationPort;
        QByteArray payload;
    };
    QList<Packet> packets() const;
    QString m_user, m_password, m_mode;
    int m_expires;
    int m_prompts = 0;
    bool m_watchAudio;
};
