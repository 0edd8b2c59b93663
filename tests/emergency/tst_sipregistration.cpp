// Registration of the emergency line at a real registrar, the pace at which
// failed registrations are tried again (against the registrar and the test's
// own name server), the user name on the wire, the SIP port held by someone
// else, and calls to the kiosk.

#include "KvEmergencyCaller.h"
#include "KvGPIButton.h"
#include "KvKbdButton.h"
#include "LineFixture.h"
#include "Loudspeaker.h"
#include "NameServer.h"
#include "SipPeer.h"
#include "pj/RegistrationBackOff.h"

#include <QNetworkDatagram>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryFile>
#include <QUdpSocket>
#include <QtTest>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <memory>

// How long a step that must happen may take on a loaded machine.
static const int kSettleMs = 20000;

namespace {

// The registrar's port with nobody answering on it: when each REGISTER
// attempt was first seen there, its retransmissions being the same attempt.
class SilentRegistrar
{
public:
    bool start()
    {
        QObject::connect(&m_socket, &QUdpSocket::readyRead, [this] {
            while (m_socket.hasPendingDatagrams()) {
                const QString text = QString::fromUtf8(m_socket.receiveDatagram().data());
                if (!text.startsWith(QLatin1String("REGISTER ")))
                    continue;
                const QString identity = SipPeer::requestIdentity(text);
                if (!m_seen.contains(identity)) {
                    m_seen.insert(identity);
                    m_attemptsAt.append(NameServer::monotonicMs());
                }
            }
        });
        return m_socket.bind(QHostAddress::LocalHost, 5070);
    }
    const QList<qint64> &attemptsAt() const { return m_attemptsAt; }

private:
    QUdpSocket m_socket;
    QSet<QString> m_seen;
    QList<qint64> m_attemptsAt;
};

} // namespace

class SipRegistrationTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void registration_data();
    void registration();
    void everyRefreshIsReported();
    void failedAttemptsBackOff_data();
    void failedAttemptsBackOff();
    void successStartsTheBackOffAgain();
    void noRegistrarSendsNothing_data();
    void noRegistrarSendsNothing();
    void userNameOnTheWire_data();
    void userNameOnTheWire();
    void takenPortLeavesTheLineDead_data();
    void takenPortLeavesTheLineDead();
    void incomingCallIsDeclined_data();
    void incomingCallIsDeclined();

private:
    std::unique_ptr<KvEmergencyCaller> makeCaller(const QString &user, const QString &registrar);
    std::unique_ptr<KvEmergencyCaller> makeCaller() { return makeCaller(m_line.user, m_line.registrar); }

    LineSettings m_line;
    std::unique_ptr<KvGPIButton> m_gpi;
    std::unique_ptr<KvKbdButton> m_kbd;
};

void SipRegistrationTest::initTestCase()
{
    DebugLog::install();
    m_line = LineSettings::load();
    QVERIFY(!m_line.password.isEmpty());
}

void SipRegistrationTest::init()
{
    // No serial port behind this path: the serial source stays silent.
    m_gpi = std::make_unique<KvGPIButton>(QStringLiteral("\\\\.\\/nonexistent/ttyS9"), 2000, 200);
    m_kbd = std::make_unique<KvKbdButton>(2000, 200);
    DebugLog::clear();
    // The line's back-off at a pace that shows several waits within a test.
    pj::RegistrationBackOff::setTimingForTests(std::chrono::seconds(2), std::chrono::seconds(4));
}

void SipRegistrationTest::cleanup()
{
    const QStringList lines = DebugLog::lines();
    for (const QString &line : lines)
        QVERIFY2(!line.contains(m_line.password), "the SIP password reached the debug output");
    m_kbd.reset();
    m_gpi.reset();
}

std::unique_ptr<KvEmergencyCaller> SipRegistrationTest::makeCaller(const QString &user, const QString &registrar)
{
    auto caller = std::make_unique<KvEmergencyCaller>(m_gpi.get(), m_kbd.get(), user, m_line.password, registrar);
    caller->setNumber(m_line.number);
    return caller;
}

void SipRegistrationTest::registration_data()
{
    QTest::addColumn<QString>("peerPassword"); // empty: no registrar at all
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("waitMs");

    QTest::newRow("accepted") << QStringLiteral("=") << 0
                              << QStringLiteral("*** Register: code = 200  :  OK") << 10000;
    QTest::newRow("wrong password") << QStringLiteral("not-the-kiosk's") << -1
                                    << QStringLiteral("*** Unregister: code = 403  :  Wrong Password") << 10000;
    QTest::newRow("registrar down") << QString() << -1 << QStringLiteral("*** Unregister: code = ") << 60000;
}

void SipRegistrationTest::registration()
{
    QFETCH(QString, peerPassword);
    QFETCH(int, state);
    QFETCH(QString, line);
    QFETCH(int, waitMs);

    std::unique_ptr<SipPeer> peer;
    if (!peerPassword.isEmpty()) {
        peer = std::make_unique<SipPeer>(m_line.user, peerPassword == QLatin1String("=") ? m_line.password : peerPassword,
                                         QStringLiteral("answer"));
        QVERIFY(peer->start());
    }
    auto caller = makeCaller();
    QSignalSpy states(caller.get(), &KvEmergencyCaller::registrationStateChanged);
    QVERIFY(states.wait(waitMs));
    QCOMPARE(states.first().first().toInt(), state);
    QTRY_COMPARE_WITH_TIMEOUT(DebugLog::count(line), 1, kSettleMs);
    if (peer) {
        // The registrar saw the credentials, never the password itself.
        const auto messages = peer->messages();
        bool authorised = false;
        static const QRegularExpression digest(QStringLiteral("Authorization:\\s+Digest .*username=\"%1\".*response=\"").arg(m_line.user));
        for (const auto &m : messages) {
            QVERIFY(!m.text.contains(m_line.password));
            if (m.received && m.firstLine.startsWith(QLatin1String("REGISTER")))
                authorised = authorised || m.text.contains(digest);
            if (m.received)
                QVERIFY(m.text.contains(QLatin1String("User-Agent: PaviloOrq PJSIP Agent")));
        }
        QVERIFY(authorised);
    }
}

void SipRegistrationTest::everyRefreshIsReported()
{
    SipPeer peer(m_line.user, m_line.password, QStringLiteral("answer"), 2);
    QVERIFY(peer.start());
    auto caller = makeCaller();
    QSignalSpy states(caller.get(), &KvEmergencyCaller::registrationStateChanged);
    QTRY_VERIFY_WITH_TIMEOUT(states.count() >= 3, 15000);
    for (const auto &report : states)
        QCOMPARE(report.first().toInt(), 0);
    QVERIFY(DebugLog::count(QStringLiteral("*** Register: code = 200")) >= 3);
}

void SipRegistrationTest::failedAttemptsBackOff_data()
{
    // far: what meets the kiosk's attempts. results: how many failed
    // attempts are watched; one that gets no answer takes the stack about
    // 32 s, and the silent name server's look-up about 10 s, so fewer of
    // those. Four waits show the cap: the fourth would be four times it.
    QTest::addColumn<QString>("registrar");
    QTest::addColumn<QString>("far");
    QTest::addColumn<int>("results");
    QTest::newRow("no answer") << m_line.registrar << "silent registrar" << 3;
    QTest::newRow("refused") << m_line.registrar << "refusing registrar" << 5;
    QTest::newRow("name not found") << "registrar.pavilo.test:5070" << "no such name" << 5;
    QTest::newRow("name server silent") << "registrar.pavilo.test:5070" << "silent name server" << 4;
}

void SipRegistrationTest::failedAttemptsBackOff()
{
    QFETCH(QString, registrar);
    QFETCH(QString, far);
    QFETCH(int, results);

    std::unique_ptr<SilentRegistrar> silent;
    std::unique_ptr<SipPeer> refusing;
    std::unique_ptr<NameServer> nameServer;
    if (far == QLatin1String("silent registrar")) {
        silent = std::make_unique<SilentRegistrar>();
        QVERIFY(silent->start());
    } else if (far == QLatin1String("refusing registrar")) {
        refusing = std::make_unique<SipPeer>(m_line.user, QStringLiteral("not-the-kiosk's"), QStringLiteral("answer"));
        QVERIFY(refusing->start());
    } else {
        nameServer = std::make_unique<NameServer>(far == QLatin1String("no such name") ? NameServer::NoSuchName
                                                                                         : NameServer::Nothing);
        QVERIFY(nameServer->start());
    }
    // When each attempt began, as the far side saw it (nothing for the
    // refusing registrar, whose answer ends an attempt at once): the first
    // sight of a REGISTER, or of a query, which the resolver sends again
    // under the same identifier.
    const auto attempts = [&] {
        QList<qint64> at;
        if (silent)
            at = silent->attemptsAt();
        QSet<quint16> ids;
        if (nameServer)
            for (const auto &query : nameServer->queries())
                if (!ids.contains(query.id)) {
                    ids.insert(query.id);
                    at.append(query.atMs);
                }
        return at;
    };

    auto caller = makeCaller(m_line.user, registrar);
    QList<qint64> reportedAt;
    QList<int> reported;
    QObject::connect(caller.get(), &KvEmergencyCaller::registrationStateChanged, [&](int state) {
        reportedAt.append(NameServer::monotonicMs());
        reported.append(state);
    });
    const auto timeline = [&] {
        const QList<qint64> attemptsAt = attempts();
        QStringList out;
        const qint64 origin = qMin(attemptsAt.value(0, LLONG_MAX), reportedAt.value(0, LLONG_MAX));
        for (qint64 t : attemptsAt)
            out << QStringLiteral("attempt at %1 ms").arg(t - origin);
        for (qint64 t : reportedAt)
            out << QStringLiteral("result at %1 ms").arg(t - origin);
        return out.join(QStringLiteral(", "));
    };
    // Waited for once: a failed QTRY would wait three times as long.
    QVERIFY2(QTest::qWaitFor([&] { return reportedAt.size() >= results; }, results * 45000), qPrintable(timeline()));
    QCOMPARE(reported.count(-1), reported.size());
    QList<qint64> attemptsAt = attempts();
    if (refusing) {
        // Each attempt is a challenged REGISTER and the one with the
        // credentials; its start is as good as its end. The capture may
        // still be behind the results on a loaded machine.
        const auto refusedAttempts = [&] {
            QSet<QString> seen;
            for (const auto &m : refusing->messages())
                if (m.received && m.firstLine.startsWith(QLatin1String("REGISTER "))
                    && !m.text.contains(QLatin1String("Authorization:")))
                    seen.insert(SipPeer::requestIdentity(m.text));
            return int(seen.size());
        };
        QTRY_VERIFY2_WITH_TIMEOUT(refusedAttempts() == reportedAt.size() || refusedAttempts() == reportedAt.size() + 1,
                                  qPrintable(QStringLiteral("%1 attempts, %2 results").arg(refusedAttempts()).arg(reportedAt.size())),
                                  kSettleMs);
        attemptsAt = reportedAt;
    } else {
        // One result for each attempt that has ended: the last one made may
        // still be under way.
        QVERIFY2(attemptsAt.size() == reportedAt.size() || attemptsAt.size() == reportedAt.size() + 1, qPrintable(timeline()));
    }
    // Each next attempt after the test's back-off: 2 s doubling to the cap
    // of 4 s, taken at 50 to 100 %; the loaded machine may add to a wait but
    // never shorten it.
    const qint64 baseMs = 2000, capMs = 4000, lateMs = 3000;
    for (int k = 0; k + 1 < results; ++k) {
        const qint64 full = qMin(baseMs << k, capMs);
        const qint64 waited = attemptsAt.value(k + 1, -1) - reportedAt.at(k);
        QVERIFY2(waited >= full / 2 - 100 && waited <= full + lateMs,
                 qPrintable(QStringLiteral("wait %1 of %2 ms after failure %3: %4").arg(waited).arg(full).arg(k + 1).arg(timeline())));
    }
    // Each result logged once.
    QTRY_COMPARE_WITH_TIMEOUT(DebugLog::count(QStringLiteral("*** Unregister: code = ")), int(reportedAt.size()), kSettleMs);
}

void SipRegistrationTest::successStartsTheBackOffAgain()
{
    // Four failures in a row bring the wait to 4 to 8 s; the first failure
    // after a success waits 0.5 to 1 s again.
    pj::RegistrationBackOff::setTimingForTests(std::chrono::seconds(1), std::chrono::seconds(8));
    auto refusing = std::make_unique<SipPeer>(m_line.user, QStringLiteral("not-the-kiosk's"), QStringLiteral("answer"));
    QVERIFY(refusing->start());
    auto caller = makeCaller();
    QList<int> reported;
    QObject::connect(caller.get(), &KvEmergencyCaller::registrationStateChanged,
                     [&](int state) { reported.append(state); });
    QVERIFY(QTest::qWaitFor([&] { return reported.size() >= 4; }, 60000));
    QCOMPARE(reported.count(-1), reported.size());

    // The registrar takes the kiosk now: the next attempt registers, or the
    // one after it when it came while neither registrar was there. A
    // registration lasts 2 s here, and the stack refreshes it by itself.
    refusing.reset();
    SipPeer accepting(m_line.user, m_line.password, QStringLiteral("answer"), 2);
    QVERIFY(accepting.start());
    QVERIFY(QTest::qWaitFor([&] { return reported.count(0) >= 2; }, 90000));

    // The registrar falls silent: the next refresh fails after the stack's
    // time-out, and the attempt after it comes at the first wait.
    accepting.stop();
    SilentRegistrar silent;
    QVERIFY(silent.start());
    const int before = reported.size();
    qint64 failedAt = 0;
    QObject::connect(caller.get(), &KvEmergencyCaller::registrationStateChanged, [&](int state) {
        if (state == -1 && failedAt == 0)
            failedAt = NameServer::monotonicMs();
    });
    QVERIFY(QTest::qWaitFor([&] { return failedAt != 0; }, 60000));
    QVERIFY(reported.mid(before).contains(-1));
    QVERIFY(QTest::qWaitFor([&] { return !silent.attemptsAt().isEmpty() && silent.attemptsAt().last() > failedAt; }, 30000));
    const qint64 waited = silent.attemptsAt().last() - failedAt;
    QVERIFY2(waited >= 400 && waited <= 3000, qPrintable(QStringLiteral("waited %1 ms").arg(waited)));
}

void SipRegistrationTest::noRegistrarSendsNothing_data()
{
    QTest::addColumn<QString>("registrar");
    QTest::newRow("absent") << QStringLiteral("undefined");
    QTest::newRow("empty") << QString();
}

void SipRegistrationTest::noRegistrarSendsNothing()
{
    QFETCH(QString, registrar);
    // The name server of the test's network and a registrar where the
    // kiosk would look for one: neither may hear from it.
    QUdpSocket nameServer;
    QVERIFY(nameServer.bind(QHostAddress::LocalHost, 53));
    SipPeer peer(m_line.user, m_line.password, QStringLiteral("answer"));
    QVERIFY(peer.start());
    auto caller = makeCaller(m_line.user, registrar);
    QSignalSpy states(caller.get(), &KvEmergencyCaller::registrationStateChanged);
    QVERIFY(states.wait(10000));
    QCOMPARE(states.first().first().toInt(), -1);
    // A look-up or a registration would go out at once; the stack's own
    // retries come within half a minute.
    Keys::press(Qt::Key_F2);
    QVERIFY(!QTest::qWaitFor([&] { return nameServer.hasPendingDatagrams() || !peer.messages().isEmpty(); }, 10000));
    Keys::release(Qt::Key_F2);
    QCOMPARE(states.count(), 1);
    QCOMPARE(DebugLog::lines(), QStringList({QStringLiteral("No SIP registrar configured")}));
    caller.reset();
    QVERIFY(!nameServer.hasPendingDatagrams());
    QCOMPARE(peer.messages().size(), 0);
}

void SipRegistrationTest::userNameOnTheWire_data()
{
    // userPart: the user part of the account's address in what the kiosk
    // sends; empty when the name is refused and nothing may go.
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("userPart");
    QTest::newRow("digits") << "7301" << "7301";
    QTest::newRow("blank") << "kiosk 7" << "kiosk%207";
    QTest::newRow("hash") << "a#b" << "a%23b";
    QTest::newRow("brackets") << "a<b>" << "a%3Cb%3E";
    QTest::newRow("at and colon") << "a@b:c" << "a%40b%3Ac";
    QTest::newRow("percent") << "a%41" << "a%2541";
    QTest::newRow("not ASCII") << QStringLiteral("z\u00FCrich") << "z%C3%BCrich";
    QTest::newRow("unreserved and safe") << "x-_.!~*'()&=+$/" << "x-_.!~*'()&=+$/";
    // The SIP stack writes these three as they are whatever the escaping,
    // where they would begin headers or parameters or end the header.
    QTest::newRow("URI headers") << "7301?x=1" << "";
    QTest::newRow("URI parameter") << "7301;lr" << "";
    QTest::newRow("comma") << "a,b" << "";
}

void SipRegistrationTest::userNameOnTheWire()
{
    QFETCH(QString, user);
    QFETCH(QString, userPart);
    SipPeer peer(user, m_line.password, QStringLiteral("answer"));
    QVERIFY(peer.start());
    auto caller = makeCaller(user, m_line.registrar);
    QSignalSpy registration(caller.get(), &KvEmergencyCaller::registrationStateChanged);
    if (userPart.isEmpty()) {
        QCOMPARE(DebugLog::lines(), QStringList({QStringLiteral("Account::create error: Invalid URI")}));
        // The line without its account is down, and says so once.
        QVERIFY(registration.wait(10000));
        QCOMPARE(registration.first().first().toInt(), -1);
        // A registration goes out as soon as the account exists; this
        // window covers it many times over.
        QVERIFY(!QTest::qWaitFor([&] { return registration.count() > 1 || peer.received(QStringLiteral("REGISTER")) > 0; },
                                 5000));
        caller.reset();
        QCOMPARE(peer.received(QStringLiteral("REGISTER")), 0);
        return;
    }
    // The registrar checks the digest of the name as it is.
    QVERIFY(registration.wait(30000));
    QCOMPARE(registration.first().first().toInt(), 0);
    static const QRegularExpression escape(QStringLiteral("%[0-9a-fA-F]{2}"));
    static const QRegularExpression address(QStringLiteral("^(From|To|Contact):.*sip:([^@]*)@"));
    // The user parts of the REGISTER requests captured so far: the capture
    // may still be behind the registration's result on a loaded machine.
    auto userPartsOnWire = [&] {
        QStringList parts;
        for (const auto &m : peer.messages()) {
            if (!m.received || !m.firstLine.startsWith(QLatin1String("REGISTER ")))
                continue;
            for (const QString &line : m.text.split(QLatin1Char('\n'))) {
                const auto match = address.match(line);
                if (!match.hasMatch())
                    continue;
                // The stack may write the hexadecimal digits of an escape in
                // either case.
                QString onWire = match.captured(2);
                for (auto it = escape.globalMatch(onWire); it.hasNext();) {
                    const auto e = it.next();
                    onWire.replace(e.capturedStart(), 3, e.captured().toUpper());
                }
                parts.append(onWire);
            }
        }
        return parts;
    };
    QTRY_VERIFY_WITH_TIMEOUT(userPartsOnWire().size() >= 3, kSettleMs);
    for (const QString &onWire : userPartsOnWire())
        QCOMPARE(onWire, userPart);
}

void SipRegistrationTest::takenPortLeavesTheLineDead_data()
{
    QTest::addColumn<bool>("everyAddress");
    QTest::addColumn<bool>("shared"); // bound with address reuse on
    QTest::newRow("every address") << true << false;
    // As a registrar on the same host holds it: the stack could bind the
    // port as well, and the registrar's answers would go to the holder.
    QTest::newRow("loopback, shared") << false << true;
}

void SipRegistrationTest::takenPortLeavesTheLineDead()
{
    QFETCH(bool, everyAddress);
    QFETCH(bool, shared);
    const int holder = ::socket(AF_INET, SOCK_DGRAM, 0);
    QVERIFY(holder >= 0);
    // Let go of the port however the check ends: the next checks need it.
    const auto release = qScopeGuard([holder] { ::close(holder); });
    const int on = 1;
    if (shared)
        QCOMPARE(::setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on), 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(5060);
    address.sin_addr.s_addr = htonl(everyAddress ? INADDR_ANY : INADDR_LOOPBACK);
    QCOMPARE(::bind(holder, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);

    SipPeer peer(m_line.user, m_line.password, QStringLiteral("answer"));
    QVERIFY(peer.start());
    {
        auto caller = makeCaller();
        QCOMPARE(DebugLog::lines(), QStringList({QStringLiteral("transportCreate error: Address already in use")}));
        QSignalSpy registration(caller.get(), &KvEmergencyCaller::registrationStateChanged);
        QSignalSpy calls(caller.get(), &KvEmergencyCaller::callStateChanged);
        QSignalSpy held(caller.get(), &KvEmergencyCaller::pressAndHold);
        QSignalSpy released(caller.get(), &KvEmergencyCaller::released);

        // The dead line is reported once, as down.
        QVERIFY(registration.wait(10000));
        QCOMPARE(registration.first().first().toInt(), -1);
        Keys::press(Qt::Key_F2);
        QVERIFY(held.wait(10000));
        // A registration would have gone out at the start, a call right at
        // the hold; the window covers the stack's sending many times over.
        const auto anything = [&] {
            return registration.count() > 1 || calls.count() > 0 || peer.received(QStringLiteral("REGISTER")) > 0
                   || peer.received(QStringLiteral("INVITE")) > 0;
        };
        QVERIFY(!QTest::qWaitFor(anything, 5000));
        Keys::release(Qt::Key_F2);
        QCOMPARE(released.count(), 1);
        QVERIFY(!QTest::qWaitFor(anything, 1000));
        QCOMPARE(DebugLog::lines().size(), 1);
    }
    // Whatever the stack still held has gone out by the end of its shut-down.
    QCOMPARE(peer.received(QStringLiteral("REGISTER")), 0);
    QCOMPARE(peer.received(QStringLiteral("INVITE")), 0);
}

void SipRegistrationTest::incomingCallIsDeclined_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("registrar");
    QTest::addColumn<QString>("setUp"); // what set-up logged; empty when it registered
    QTest::newRow("registered") << m_line.user << m_line.registrar << QString();
    // The account's address cannot be made: the stack runs without one.
    QTest::newRow("without an account") << QStringLiteral("7301;lr") << m_line.registrar
                                        << QStringLiteral("Account::create error: Invalid URI");
    QTest::newRow("without a registrar") << m_line.user << QStringLiteral("undefined")
                                         << QStringLiteral("No SIP registrar configured");
}

void SipRegistrationTest::incomingCallIsDeclined()
{
    QFETCH(QString, user);
    QFETCH(QString, registrar);
    QFETCH(QString, setUp);
    SipPeer peer(m_line.user, m_line.password, QStringLiteral("answer"));
    QVERIFY(peer.start());
    auto caller = makeCaller(user, registrar);
    if (setUp.isEmpty()) {
        QSignalSpy registration(caller.get(), &KvEmergencyCaller::registrationStateChanged);
        QVERIFY(registration.wait(30000));
        // The stack's thread logs the result just after posting it.
        QTRY_COMPARE_WITH_TIMEOUT(DebugLog::count(QStringLiteral("*** Register: code = 200")), 1, kSettleMs);
    } else {
        QCOMPARE(DebugLog::lines(), QStringList({setUp}));
    }
    QCoreApplication::processEvents(); // a registration report of the set-up
    QSignalSpy calls(caller.get(), &KvEmergencyCaller::callStateChanged);
    QSignalSpy registration(caller.get(), &KvEmergencyCaller::registrationStateChanged);
    DebugLog::clear();
    // The kiosk's loudspeaker stays silent: the stack rings for no call and
    // plays no tone when it declines one; nor does it try to ring (its own
    // log, on the standard error, would say so).
    Loudspeaker speakers;
    QVERIFY(speakers.listen());
    QTemporaryFile stackLog;
    QVERIFY(stackLog.open());
    std::fflush(stderr);
    const int savedStderr = ::dup(STDERR_FILENO);
    QVERIFY(savedStderr >= 0);
    QVERIFY(::dup2(stackLog.handle(), STDERR_FILENO) >= 0);
    const auto restore = qScopeGuard([savedStderr] {
        std::fflush(stderr);
        ::dup2(savedStderr, STDERR_FILENO);
        ::close(savedStderr);
    });

    // The stranger's sipp ends with success only when the kiosk answered
    // 603, well before its own time-out (the stack's would ring far longer).
    QProcess stranger;
    stranger.setProcessChannelMode(QProcess::MergedChannels);
    stranger.start(QStringLiteral("sipp"),
                   {QStringLiteral("127.0.0.1:5060"), QStringLiteral("-sf"), SipPeer::scenarioDir() + QStringLiteral("/caller.xml"),
                    QStringLiteral("-i"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QStringLiteral("5080"),
                    QStringLiteral("-mp"), QStringLiteral("6100"), QStringLiteral("-m"), QStringLiteral("1"),
                    QStringLiteral("-timeout"), QStringLiteral("20"), QStringLiteral("-timeout_error"),
                    QStringLiteral("-nostdin")});
    QVERIFY(stranger.waitForStarted(30000));
    // The GUI thread keeps running while the stack's thread answers.
    QTRY_VERIFY_WITH_TIMEOUT(stranger.state() == QProcess::NotRunning, 30000);
    QVERIFY2(stranger.exitCode() == 0, stranger.readAll().constData());
    // A tone after the decline comes within a second; two are heard over.
    const int declinedAt = speakers.heardMs();
    QTRY_VERIFY_WITH_TIMEOUT(speakers.heardMs() >= declinedAt + 2000, 30000);
    QCOMPARE(speakers.peak(), 0);
    std::fflush(stderr);
    QVERIFY(stackLog.seek(0));
    const QByteArray logged = stackLog.readAll();
    QVERIFY2(!logged.contains("ringtone"), logged.constData());
    QCoreApplication::processEvents();
    QCOMPARE(calls.count(), 0);
    QCOMPARE(registration.count(), 0);
    QCOMPARE(DebugLog::lines(), QStringList());
}

QTEST_GUILESS_MAIN(SipRegistrationTest)
#include "tst_sipregistration.moc"
