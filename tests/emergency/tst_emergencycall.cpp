// Emergency calls through the button sources against a real operator peer:
// placing on hold, cancelling on an early release, keeping an answered call,
// hanging up from the voice-search button, the peer's own hang-up, and
// shutting down in the middle of a call.

#include "ButtonTestSupport.h"
#include "KvEmergencyCaller.h"
#include "KvGPIButton.h"
#include "KvKbdButton.h"
#include "LineFixture.h"
#include "SipPeer.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

class TestEmergencyCall : public QObject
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
    void shutDownHangsUpFirst();

private:
    void startLine(const QString &mode, bool watchAudio = false);
    QStringList states() const;
    void holdF2();
    // The emergency button on the serial port: CTS cleared is pressed.
    void holdSerial();
    void releaseSerial();

    std::unique_ptr<ButtonTest::Port> m_port;
    LineSettings m_line;
    std::unique_ptr<SipPeer> m_peer;
    std::unique_ptr<KvGPIButton> m_gpi;
    std::unique_ptr<KvKbdButton> m_kbd;
    std::unique_ptr<KvEmergencyCaller> m_caller;
    std::unique_ptr<QSignalSpy> m_states;
};

void TestEmergencyCall::initTestCase()
{
    DebugLog::install();
    m_line = LineSettings::load();
}

void TestEmergencyCall::init()
{
    m_port = std::make_unique<ButtonTest::Port>();
    m_gpi = std::make_unique<KvGPIButton>(m_port->win32Path(), 2000, 200);
    QVERIFY(m_port->waitForWatcher());
    m_kbd = std::make_unique<KvKbdButton>(2000, 200);
    DebugLog::clear();
}

void TestEmergencyCall::cleanup()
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

void TestEmergencyCall::startLine(const QString &mode, bool watchAudio)
{
    m_peer = std::make_unique<SipPeer>(m_line.user, m_line.password, mode, 300, watchAudio);
    QVERIFY(m_peer->start());
    m_caller = std::make_unique<KvEmergencyCaller>(m_gpi.get(), m_kbd.get(), m_line.user,
                                                   m_line.password, m_line.registrar);
    m_caller->setNumber(m_line.number);
    m_states = std::make_unique<QSignalSpy>(m_caller.get(), &KvEmergencyCaller::callStateChanged);
    QSignalSpy registration(m_caller.get(), &KvEmergencyCaller::registrationStateChanged);
    QVERIFY(registration.wait(10000));
    QCOMPARE(registration.first().first().toInt(), 0);
}

QStringList TestEmergencyCall::states() const
{
    QStringList out;
    for (const auto &args : *m_states)
        out << args.first().toString();
    return out;
}

void TestEmergencyCall::holdF2()
{
    QSignalSpy held(m_caller.get(), &KvEmergencyCaller::pressAndHold);
    Keys::press(Qt::Key_F2);
    QVERIFY(held.wait(3000));
}

void TestEmergencyCall::holdSerial()
{
    QSignalSpy held(m_caller.get(), &KvEmergencyCaller::pressAndHold);
    QVERIFY(m_port->setLines(0, -1));
    QVERIFY(held.wait(3000));
}

void TestEmergencyCall::releaseSerial()
{
    QVERIFY(m_port->setLines(1, -1));
}

void TestEmergencyCall::holdCallsAndAnsweredCallOutlivesRelease()
{
    startLine(QStringLiteral("answer"), true);
    QSignalSpy pressed(m_caller.get(), &KvEmergencyCaller::pressed);
    Keys::press(Qt::Key_F2);
    QCOMPARE(pressed.count(), 1);
    QTest::qWait(1500);
    QCOMPARE(m_peer->received(QStringLiteral("INVITE")), 0); // not before the hold delay

    QSignalSpy held(m_caller.get(), &KvEmergencyCaller::pressAndHold);
    QVERIFY(held.wait(1500));
    QTRY_VERIFY(states().contains(QLatin1String("CONFIRMED")));
    QCOMPARE(states(), QStringList({"CALLING", "EARLY", "CONNECTING", "CONFIRMED"}));
    QCOMPARE(m_peer->received(QStringLiteral("INVITE")), 1);
    for (const auto &m : m_peer->messages())
        if (m.received && m.firstLine.startsWith(QLatin1String("INVITE")))
            QCOMPARE(m.firstLine, QStringLiteral("INVITE sip:%1@%2 SIP/2.0").arg(m_line.number, m_line.registrar));

    // Audio both ways: the kiosk's microphone reaches the operator, whose
    // echo comes back.
    QTRY_VERIFY_WITH_TIMEOUT(m_peer->rtpToPeer() > 25 && m_peer->rtpFromPeer() > 25, 5000);

    QSignalSpy released(m_caller.get(), &KvEmergencyCaller::released);
    Keys::release(Qt::Key_F2);
    QCOMPARE(released.count(), 1);
    QTest::qWait(500);
    QCOMPARE(m_peer->received(QStringLiteral("CANCEL")) + m_peer->received(QStringLiteral("BYE")), 0);
    QVERIFY(!states().contains(QLatin1String("DISCONNCTD")));

    // The voice-search button ends it.
    QSignalSpy aborted(m_caller.get(), &KvEmergencyCaller::aborted);
    Keys::press(Qt::Key_F1);
    QCOMPARE(aborted.count(), 1);
    QTRY_COMPARE(states().count(QLatin1String("DISCONNCTD")), 1);
    QTRY_COMPARE(m_peer->received(QStringLiteral("BYE")), 1);
    QTRY_COMPARE(DebugLog::count(QStringLiteral("Destroy CALL")), 1);
    Keys::release(Qt::Key_F1);
}

void TestEmergencyCall::releaseWhileRingingCancels()
{
    startLine(QStringLiteral("ring"));
    holdF2();
    QTRY_VERIFY(states().contains(QLatin1String("EARLY")));
    Keys::release(Qt::Key_F2);
    QTRY_COMPARE(states(), QStringList({"CALLING", "EARLY", "DISCONNCTD"}));
    QTRY_COMPARE(m_peer->received(QStringLiteral("CANCEL")), 1);
    QTRY_COMPARE(DebugLog::count(QStringLiteral("Destroy CALL")), 1);
}

void TestEmergencyCall::secondHoldWhileCallingPlacesNothing()
{
    startLine(QStringLiteral("ring"));
    holdSerial();
    QTRY_VERIFY(states().contains(QLatin1String("EARLY")));
    holdF2(); // the other source, while the first call rings
    QTest::qWait(300);
    QCOMPARE(m_peer->received(QStringLiteral("INVITE")), 1);
    QCOMPARE(states(), QStringList({"CALLING", "EARLY"}));
}

void TestEmergencyCall::declinedCallEnds()
{
    startLine(QStringLiteral("decline"));
    holdSerial();
    QTRY_VERIFY(states().contains(QLatin1String("DISCONNCTD")));
    QCOMPARE(states(), QStringList({"CALLING", "EARLY", "DISCONNCTD"}));
    QTRY_COMPARE(DebugLog::count(QStringLiteral("Destroy CALL")), 1);
    // Released later, the button finds nothing to cancel.
    QSignalSpy released(m_caller.get(), &KvEmergencyCaller::released);
    releaseSerial();
    QCOMPARE(released.count(), 1);
    QCOMPARE(m_peer->received(QStringLiteral("CANCEL")), 0);
}

void TestEmergencyCall::peerHangsUpAndNextHoldCallsAgain()
{
    startLine(QStringLiteral("hangup"));
    holdF2();
    QTRY_VERIFY(states().contains(QLatin1String("CONFIRMED")));
    QTRY_VERIFY_WITH_TIMEOUT(states().contains(QLatin1String("DISCONNCTD")), 5000);
    QTRY_COMPARE(DebugLog::count(QStringLiteral("Destroy CALL")), 1);
    Keys::release(Qt::Key_F2);
    m_states->clear();

    holdSerial();
    QTRY_VERIFY(states().contains(QLatin1String("CALLING")));
    QTRY_COMPARE(m_peer->received(QStringLiteral("INVITE")), 2);
}

void TestEmergencyCall::callNumberDialsWithoutChangingNumber()
{
    startLine(QStringLiteral("decline"));
    m_caller->callNumber(QStringLiteral("113"));
    QTRY_VERIFY(states().contains(QLatin1String("DISCONNCTD")));
    QCOMPARE(m_caller->number(), m_line.number);
    bool seen = false;
    for (const auto &m : m_peer->messages())
        seen = seen || (m.received && m.firstLine == QStringLiteral("INVITE sip:113@%1 SIP/2.0").arg(m_line.registrar));
    QVERIFY(seen);
}

void TestEmergencyCall::emptyNumberCallsNothing()
{
    startLine(QStringLiteral("answer"));
    m_caller->setNumber(QString());
    QSignalSpy pressed(m_caller.get(), &KvEmergencyCaller::pressed);
    QSignalSpy released(m_caller.get(), &KvEmergencyCaller::released);
    holdF2();
    Keys::release(Qt::Key_F2);
    QCOMPARE(pressed.count(), 1);
    QCOMPARE(released.count(), 1);
    QTest::qWait(300);
    QCOMPARE(m_peer->received(QStringLiteral("INVITE")), 0);
    QCOMPARE(m_states->count(), 0);
}

void TestEmergencyCall::shutDownHangsUpFirst()
{
    startLine(QStringLiteral("answer"));
    holdSerial();
    QTRY_VERIFY(states().contains(QLatin1String("CONFIRMED")));
    m_states.reset();
    m_caller.reset();
    QCOMPARE(DebugLog::count(QStringLiteral("Destroy CALL")), 1);
    // The BYE left before the stack went down.
    QTRY_COMPARE(m_peer->received(QStringLiteral("BYE")), 1);
}

QTEST_GUILESS_MAIN(TestEmergencyCall)
#include "tst_emergencycall.moc"
