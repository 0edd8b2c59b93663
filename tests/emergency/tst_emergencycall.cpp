// Emergency calls through the button sources against a real operator peer:
// placing on hold, cancelling on an early release, keeping an answered call,
// hanging up from the voice-search button, the peer's own hang-up, what a
// number looks like on the wire, placements that fail, and shutting down in
// the middle of a call.

#include "ButtonTestSupport.h"
#include "KvEmergencyCaller.h"
#include "KvGPIButton.h"
#include "KvKbdButton.h"
#include "LineFixture.h"
#include "Loudspeaker.h"
#include "SipPeer.h"

#include <QDateTime>
#include <QSet>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

// How long a step that must happen may take on a loaded machine.
static const int kSettleMs = 20000;

class EmergencyCallTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void holdCallsAndAnsweredCallOutlivesRelease();
    void releaseWhileRingingCancels();
    void secondHoldWhileCallingPlacesNothing();
    void declinedCallEnds();
    void peerHangsUpAndNextHoldCallsAgain();
    void callNumberDialsWithoutChangingNumber();
    void emptyNumberCallsNothing();
    void numberOnTheWire_data();
    void numberOnTheWire();
    void failedPlacementEnds_data();
    void failedPlacementEnds();
    void shutDownHangsUpFirst();

private:
    // Each returns false (with the reason on the log) when the step failed,
    // so that the test stops there.
    [[nodiscard]] bool startLine(const QString &mode, bool watchAudio = false);
    [[nodiscard]] bool makeCaller(const QString &registrar);
    QStringList states() const;
    [[nodiscard]] bool holdF2();
    // Nothing played on the loudspeaker from that point of the recording on.
    [[nodiscard]] bool silentAfterwards(Loudspeaker &speakers, int fromMs);
    // The emergency button on the serial port: CTS cleared is pressed.
    [[nodiscard]] bool holdSerial();
    [[nodiscard]] bool releaseSerial();
    // The INVITE requests that reached the peer.
    QList<SipPeer::Message> invites() const;

    std::unique_ptr<ButtonTest::Port> m_port;
    LineSettings m_line;
    std::unique_ptr<SipPeer> m_peer;
    std::unique_ptr<KvGPIButton> m_gpi;
    std::unique_ptr<KvKbdButton> m_kbd;
    std::unique_ptr<KvEmergencyCaller> m_caller;
    std::unique_ptr<QSignalSpy> m_states;
};

void EmergencyCallTest::initTestCase()
{
    DebugLog::install();
    m_line = LineSettings::load();
}

void EmergencyCallTest::init()
{
    m_port = std::make_unique<ButtonTest::Port>();
    m_gpi = std::make_unique<KvGPIButton>(m_port->win32Path(), 2000, 200);
    QVERIFY(m_port->waitForWatcher());
    m_kbd = std::make_unique<KvKbdButton>(2000, 200);
    DebugLog::clear();
}

void EmergencyCallTest::cleanup()
{
    m_states.reset();
    m_caller.reset();
    m_kbd.reset();
    m_gpi.reset();
    m_port.reset();
    m_peer.reset();
    for (const QString &line : DebugLog::lines())
        QVERIFY2(!line.contains(m_line.password), "the SIP password reached the debug output");
}

namespace {
bool failed(const char *what)
{
    qWarning("%s", what);
    return false;
}

// Wall-clock time in microseconds, the clock of the capture's time stamps.
qint64 nowUs()
{
    return QDateTime::currentMSecsSinceEpoch() * 1000;
}
}

bool EmergencyCallTest::startLine(const QString &mode, bool watchAudio)
{
    m_peer = std::make_unique<SipPeer>(m_line.user, m_line.password, mode, 300, watchAudio);
    if (!m_peer->start())
        return failed("the operator peer did not start");
    if (!makeCaller(m_line.registrar))
        return false;
    QSignalSpy registration(m_caller.get(), &KvEmergencyCaller::registrationStateChanged);
    if (!registration.wait(30000))
        return failed("no registration result");
    if (registration.first().first().toInt() != 0)
        return failed("the registration failed");
    return true;
}

bool EmergencyCallTest::makeCaller(const QString &registrar)
{
    m_caller = std::make_unique<KvEmergencyCaller>(m_gpi.get(), m_kbd.get(), m_line.user, m_line.password,
                                                   registrar);
    m_caller->setNumber(m_line.number);
    m_states = std::make_unique<QSignalSpy>(m_caller.get(), &KvEmergencyCaller::callStateChanged);
    return m_states->isValid() || failed("no spy on the call states");
}

QStringList EmergencyCallTest::states() const
{
    QStringList out;
    for (const auto &args : *m_states)
        out << args.first().toString();
    return out;
}

bool EmergencyCallTest::silentAfterwards(Loudspeaker &speakers, int fromMs)
{
    // The stack's tones start within a second of the end; two are heard over.
    const int until = qMax(fromMs, 0) + 2500;
    if (!QTest::qWaitFor([&] { return speakers.heardMs() >= until; }, 30000))
        return failed("the loudspeaker was not heard");
    const int peak = speakers.peak(qMax(fromMs, 0));
    if (peak != 0) {
        qWarning("the loudspeaker played a sound of peak %d at %d ms (heard from %d ms to %d ms)", peak,
                 speakers.firstSoundMs(qMax(fromMs, 0)), fromMs, speakers.heardMs());
        return false;
    }
    return true;
}

bool EmergencyCallTest::holdF2()
{
    QSignalSpy held(m_caller.get(), &KvEmergencyCaller::pressAndHold);
    Keys::press(Qt::Key_F2);
    return held.wait(10000) || failed("F2 was not held");
}

bool EmergencyCallTest::holdSerial()
{
    QSignalSpy held(m_caller.get(), &KvEmergencyCaller::pressAndHold);
    if (!m_port->setLines(0, -1))
        return failed("the serial watcher did not see CTS cleared");
    return held.wait(10000) || failed("the serial button was not held");
}

bool EmergencyCallTest::releaseSerial()
{
    return m_port->setLines(1, -1) || failed("the serial watcher did not see CTS set");
}

QList<SipPeer::Message> EmergencyCallTest::invites() const
{
    // A retransmission repeats its request byte for byte: one request.
    QList<SipPeer::Message> out;
    QSet<QString> seen;
    for (const auto &m : m_peer->messages())
        if (m.received && m.firstLine.startsWith(QLatin1String("INVITE ")) && !seen.contains(m.text)) {
            seen.insert(m.text);
            out << m;
        }
    return out;
}

void EmergencyCallTest::holdCallsAndAnsweredCallOutlivesRelease()
{
    QVERIFY(startLine(QStringLiteral("answer"), true));
    QSignalSpy pressed(m_caller.get(), &KvEmergencyCaller::pressed);
    QSignalSpy held(m_caller.get(), &KvEmergencyCaller::pressAndHold);
    qint64 heldUs = 0;
    QObject receiver; // the connection ends with this test
    connect(m_caller.get(), &KvEmergencyCaller::pressAndHold, &receiver, [&] { heldUs = nowUs(); });
    const qint64 pressUs = nowUs();
    Keys::press(Qt::Key_F2);
    QCOMPARE(pressed.count(), 1);
    QVERIFY(held.wait(10000));
    QTRY_VERIFY_WITH_TIMEOUT(states().contains(QLatin1String("CONFIRMED")), 10000);
    QCOMPARE(states(), QStringList({"CALLING", "EARLY", "CONNECTING", "CONFIRMED"}));
    const auto placed = invites();
    QCOMPARE(placed.size(), 1);
    QCOMPARE(placed.first().firstLine, QStringLiteral("INVITE sip:%1@%2 SIP/2.0").arg(m_line.number, m_line.registrar));
    // Not before the hold delay of 2000 ms (coarse timers may fire up to 5 %
    // early), by the press's and the request's own times.
    QVERIFY2(heldUs - pressUs >= 1800 * 1000, qPrintable(QString::number((heldUs - pressUs) / 1000)));
    QVERIFY2(placed.first().wireTimeUs - pressUs >= 1800 * 1000,
             qPrintable(QString::number((placed.first().wireTimeUs - pressUs) / 1000)));

    // Audio both ways: the kiosk's microphone reaches the operator, whose
    // echo comes back.
    QTRY_VERIFY_WITH_TIMEOUT(m_peer->rtpToPeer() > 25 && m_peer->rtpFromPeer() > 25, 10000);

    // Letting go of the button leaves the answered call alone. A wrong
    // hang-up would leave at once, well within the second before the
    // voice-search button; the peer's log tells at the end.
    QSignalSpy released(m_caller.get(), &KvEmergencyCaller::released);
    Keys::release(Qt::Key_F2);
    QCOMPARE(released.count(), 1);
    QTest::qWait(1000);
    const int statesBeforeAbort = m_states->count();

    // The voice-search button ends it.
    QSignalSpy aborted(m_caller.get(), &KvEmergencyCaller::aborted);
    const qint64 abortUs = nowUs();
    Keys::press(Qt::Key_F1);
    QCOMPARE(aborted.count(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(states().count(QLatin1String("DISCONNCTD")), 1, 10000);
    QVERIFY(!states().mid(0, statesBeforeAbort).contains(QLatin1String("DISCONNCTD")));
    QTRY_COMPARE_WITH_TIMEOUT(m_peer->received(QStringLiteral("BYE")), 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(DebugLog::count(QStringLiteral("Destroy CALL")), 1, kSettleMs);
    Keys::release(Qt::Key_F1);
    QCOMPARE(m_peer->received(QStringLiteral("CANCEL")), 0);
    for (const auto &m : m_peer->messages())
        if (m.received && m.firstLine.startsWith(QLatin1String("BYE ")))
            QVERIFY2(m.wireTimeUs >= abortUs, "the call was hung up before the voice-search button");
}

void EmergencyCallTest::releaseWhileRingingCancels()
{
    QVERIFY(startLine(QStringLiteral("ring")));
    // No media is up while it rings and after it ends: whatever the
    // loudspeaker plays would be the stack's own ring-back or end tones.
    Loudspeaker speakers;
    QVERIFY(speakers.listen());
    QVERIFY(holdF2());
    QTRY_VERIFY_WITH_TIMEOUT(states().contains(QLatin1String("EARLY")), 10000);
    Keys::release(Qt::Key_F2);
    QTRY_COMPARE_WITH_TIMEOUT(states(), QStringList({"CALLING", "EARLY", "DISCONNCTD"}), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(m_peer->received(QStringLiteral("CANCEL")), 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(DebugLog::count(QStringLiteral("Destroy CALL")), 1, kSettleMs);
    QVERIFY(silentAfterwards(speakers, 0));
}

void EmergencyCallTest::secondHoldWhileCallingPlacesNothing()
{
    QVERIFY(startLine(QStringLiteral("ring")));
    QVERIFY(holdSerial());
    QTRY_VERIFY_WITH_TIMEOUT(states().contains(QLatin1String("EARLY")), 10000);
    QVERIFY(holdF2()); // the other source, while the first call rings
    // Letting go of F2 cancels the ringing call; a second INVITE of the hold
    // would have left before that CANCEL.
    Keys::release(Qt::Key_F2);
    QTRY_COMPARE_WITH_TIMEOUT(m_peer->received(QStringLiteral("CANCEL")), 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(states(), QStringList({"CALLING", "EARLY", "DISCONNCTD"}), 10000);
    QCOMPARE(m_peer->received(QStringLiteral("INVITE")), 1);
    QVERIFY(releaseSerial());
}

void EmergencyCallTest::declinedCallEnds()
{
    QVERIFY(startLine(QStringLiteral("decline")));
    Loudspeaker speakers;
    QVERIFY(speakers.listen());
    QVERIFY(holdSerial());
    QTRY_VERIFY_WITH_TIMEOUT(states().contains(QLatin1String("DISCONNCTD")), 10000);
    // The operator's 603 is no busy or end tone on the kiosk's loudspeaker.
    QVERIFY(silentAfterwards(speakers, 0));
    QCOMPARE(states(), QStringList({"CALLING", "EARLY", "DISCONNCTD"}));
    QTRY_COMPARE_WITH_TIMEOUT(DebugLog::count(QStringLiteral("Destroy CALL")), 1, kSettleMs);
    // Released later, the button finds nothing to cancel.
    QSignalSpy released(m_caller.get(), &KvEmergencyCaller::released);
    QVERIFY(releaseSerial());
    QCOMPARE(released.count(), 1);
    QCOMPARE(m_peer->received(QStringLiteral("CANCEL")), 0);
}

void EmergencyCallTest::peerHangsUpAndNextHoldCallsAgain()
{
    QVERIFY(startLine(QStringLiteral("hangup")));
    Loudspeaker speakers;
    QVERIFY(speakers.listen());
    QVERIFY(holdF2());
    QTRY_VERIFY_WITH_TIMEOUT(states().contains(QLatin1String("CONFIRMED")), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(states().contains(QLatin1String("DISCONNCTD")), 10000);
    // The operator was heard during the call; after its end the loudspeaker
    // is silent, once the last of the call's sound has played out.
    QVERIFY(silentAfterwards(speakers, speakers.heardMs() + 300));
    QTRY_COMPARE_WITH_TIMEOUT(DebugLog::count(QStringLiteral("Destroy CALL")), 1, kSettleMs);
    Keys::release(Qt::Key_F2);
    m_states->clear();

    QVERIFY(holdSerial());
    QTRY_VERIFY_WITH_TIMEOUT(states().contains(QLatin1String("CALLING")), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(m_peer->received(QStringLiteral("INVITE")), 2, 10000);
}

void EmergencyCallTest::callNumberDialsWithoutChangingNumber()
{
    QVERIFY(startLine(QStringLiteral("decline")));
    m_caller->callNumber(QStringLiteral("113"));
    QTRY_VERIFY_WITH_TIMEOUT(states().contains(QLatin1String("DISCONNCTD")), 10000);
    QCOMPARE(m_caller->number(), m_line.number);
    const auto placed = invites();
    QCOMPARE(placed.size(), 1);
    QCOMPARE(placed.first().firstLine, QStringLiteral("INVITE sip:113@%1 SIP/2.0").arg(m_line.registrar));
}

void EmergencyCallTest::emptyNumberCallsNothing()
{
    QVERIFY(startLine(QStringLiteral("decline")));
    m_caller->setNumber(QString());
    QSignalSpy pressed(m_caller.get(), &KvEmergencyCaller::pressed);
    QSignalSpy released(m_caller.get(), &KvEmergencyCaller::released);
    QVERIFY(holdF2());
    Keys::release(Qt::Key_F2);
    QCOMPARE(pressed.count(), 1);
    QCOMPARE(released.count(), 1);
    // A call that the hold had placed would be on the peer's log before the
    // one dialled now, which ends when the peer declines it.
    m_caller->callNumber(QStringLiteral("113"));
    QTRY_VERIFY_WITH_TIMEOUT(states().contains(QLatin1String("DISCONNCTD")), 10000);
    QCOMPARE(states(), QStringList({"CALLING", "EARLY", "DISCONNCTD"}));
    const auto placed = invites();
    QCOMPARE(placed.size(), 1);
    QCOMPARE(placed.first().firstLine, QStringLiteral("INVITE sip:113@%1 SIP/2.0").arg(m_line.registrar));
}

void EmergencyCallTest::numberOnTheWire_data()
{
    // userPart: the request's user part on the wire; empty when the number
    // is refused and nothing may go.
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("userPart");
    QTest::newRow("digits") << "112" << "112";
    QTest::newRow("international") << "+4930123456" << "+4930123456";
    QTest::newRow("keypad signs") << "*21#" << "*21%23";
    QTest::newRow("URI headers") << "112?Subject=hi&x=" << "";
    QTest::newRow("angle bracket") << "112>" << "";
    QTest::newRow("URI parameter") << "112;user=phone" << "";
    QTest::newRow("host") << "112@10.0.0.1" << "";
    QTest::newRow("blank") << "11 2" << "";
    QTest::newRow("plus inside") << "1+12" << "";
    QTest::newRow("plus alone") << "+" << "";
    QTest::newRow("letters") << "police" << "";
    QTest::newRow("full-width digits") << QStringLiteral("\uFF11\uFF11\uFF12") << "";
}

void EmergencyCallTest::numberOnTheWire()
{
    QFETCH(QString, number);
    QFETCH(QString, userPart);
    QVERIFY(startLine(QStringLiteral("decline")));
    m_caller->callNumber(number);
    if (!userPart.isEmpty()) {
        QTRY_VERIFY_WITH_TIMEOUT(states().contains(QLatin1String("DISCONNCTD")), 10000);
        const auto placed = invites();
        QCOMPARE(placed.size(), 1);
        QCOMPARE(placed.first().firstLine, QStringLiteral("INVITE sip:%1@%2 SIP/2.0").arg(userPart, m_line.registrar));
        QCOMPARE(DebugLog::count(QStringLiteral("Not a number to dial:")), 0);
        return;
    }
    QCOMPARE(DebugLog::count(QStringLiteral("Not a number to dial:")), 1);
    // A refused number places nothing: the next call is the first and only
    // one the peer sees.
    m_caller->callNumber(m_line.number);
    QTRY_VERIFY_WITH_TIMEOUT(states().contains(QLatin1String("DISCONNCTD")), 10000);
    QCOMPARE(states(), QStringList({"CALLING", "EARLY", "DISCONNCTD"}));
    const auto placed = invites();
    QCOMPARE(placed.size(), 1);
    QCOMPARE(placed.first().firstLine, QStringLiteral("INVITE sip:%1@%2 SIP/2.0").arg(m_line.number, m_line.registrar));
}

void EmergencyCallTest::failedPlacementEnds_data()
{
    // Registrars at which a call cannot be placed: refused by the stack while
    // it is placed (no transport of that kind), or failing on the network.
    QTest::addColumn<QString>("registrar");
    QTest::addColumn<QString>("error"); // the debug line of a refused placement
    QTest::newRow("no transport for it") << "127.0.0.1:5070;transport=tcp"
                                         << "makeCall error: The call could not be placed";
    QTest::newRow("unreachable") << "[::1]:5070" << "";
}

void EmergencyCallTest::failedPlacementEnds()
{
    QFETCH(QString, registrar);
    QFETCH(QString, error);
    QVERIFY(makeCaller(registrar));
    for (int attempt = 1; attempt <= 2; ++attempt) {
        m_states->clear();
        // The screen hides its overlay on the end of the call, whatever
        // ended it; the call does not stay the current one, so the next
        // hold places a call again.
        QVERIFY(holdSerial());
        QTRY_VERIFY_WITH_TIMEOUT(states().contains(QLatin1String("DISCONNCTD")), 60000);
        QCOMPARE(states().last(), QStringLiteral("DISCONNCTD"));
        QCOMPARE(states().count(QLatin1String("DISCONNCTD")), 1);
        QTRY_COMPARE_WITH_TIMEOUT(DebugLog::count(QStringLiteral("Destroy CALL")), attempt, kSettleMs);
        if (!error.isEmpty())
            QCOMPARE(DebugLog::count(error), attempt);
        QVERIFY(releaseSerial());
    }
}

void EmergencyCallTest::shutDownHangsUpFirst()
{
    QVERIFY(startLine(QStringLiteral("answer")));
    QVERIFY(holdSerial());
    QTRY_VERIFY_WITH_TIMEOUT(states().contains(QLatin1String("CONFIRMED")), 10000);
    m_states.reset();
    m_caller.reset();
    QCOMPARE(DebugLog::count(QStringLiteral("Destroy CALL")), 1);
    // The BYE left before the stack went down.
    QTRY_COMPARE_WITH_TIMEOUT(m_peer->received(QStringLiteral("BYE")), 1, 10000);
}

QTEST_GUILESS_MAIN(EmergencyCallTest)
#include "tst_emergencycall.moc"
