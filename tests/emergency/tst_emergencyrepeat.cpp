// One hundred emergency calls in a row against the operator peer: each is
// answered, hung up from the voice-search button, reported ended exactly once
// and destroyed exactly once, and the next hold calls again.

#include "ButtonTestSupport.h"
#include "KvEmergencyCaller.h"
#include "KvGPIButton.h"
#include "KvKbdButton.h"
#include "LineFixture.h"
#include "SipPeer.h"

#include <QSignalSpy>
#include <QtTest>

// How long a step that must happen may take on a loaded machine.
static const int kSettleMs = 20000;

class EmergencyRepeatTest : public QObject
{
    Q_OBJECT

private slots:
    void hundredCallsInARow();
};

void EmergencyRepeatTest::hundredCallsInARow()
{
    DebugLog::install();
    const LineSettings line = LineSettings::load();
    SipPeer peer(line.user, line.password, QStringLiteral("answer"));
    QVERIFY(peer.start());
    // The serial source with its shortest hold delay, so a hundred holds
    // take seconds rather than minutes.
    ButtonTest::Port port;
    KvGPIButton gpi(port.win32Path(), 100, 200);
    QVERIFY(port.waitForWatcher());
    KvKbdButton kbd(2000, 200);
    {
        KvEmergencyCaller caller(&gpi, &kbd, line.user, line.password, line.registrar);
        caller.setNumber(line.number);
        QSignalSpy states(&caller, &KvEmergencyCaller::callStateChanged);

        constexpr int calls = 100;
        for (int i = 0; i < calls; ++i) {
            const int destroyedBefore = DebugLog::count(QStringLiteral("Destroy CALL"));
            states.clear();
            // Emergency button down (CTS cleared) until the call is
            // answered, up again (the call stays), then the voice-search
            // button (DSR) hangs up.
            QVERIFY(port.setLines(0, -1));
            QTRY_VERIFY2_WITH_TIMEOUT(states.count() && states.last().first() == "CONFIRMED",
                                      qPrintable(QStringLiteral("call %1 not answered").arg(i)), kSettleMs);
            QVERIFY(port.setLines(1, -1));
            QVERIFY(port.setLines(-1, 0));
            QVERIFY(port.setLines(-1, 1));
            QTRY_VERIFY_WITH_TIMEOUT(states.last().first() == "DISCONNCTD", kSettleMs);
            QTRY_COMPARE_WITH_TIMEOUT(DebugLog::count(QStringLiteral("Destroy CALL")), destroyedBefore + 1, kSettleMs);

            QStringList seen;
            for (const auto &args : states)
                seen << args.first().toString();
            QCOMPARE(seen.count(QLatin1String("DISCONNCTD")), 1);
            QCOMPARE(seen.count(QLatin1String("CALLING")), 1);
        }
        QTRY_COMPARE_WITH_TIMEOUT(peer.received(QStringLiteral("BYE")), calls, kSettleMs);
        QCOMPARE(peer.received(QStringLiteral("INVITE")), calls);
        QCOMPARE(DebugLog::count(QStringLiteral("CALL STATE CHANGED:  DISCONNCTD")), calls);
        QCOMPARE(DebugLog::count(QStringLiteral("Destroy CALL")), calls);
    }
    QCOMPARE(DebugLog::count(QStringLiteral("Destroy CALL")), 100);
}

QTEST_GUILESS_MAIN(EmergencyRepeatTest)
#include "tst_emergencyrepeat.moc"
