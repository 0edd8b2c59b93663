// A kiosk whose sound-device list lacks the microphone and loudspeaker IDs:
// the answered call stays up, the screen still hears CONFIRMED, and the
// failed device selection is one debug line each time it is made.

#include "KvEmergencyCaller.h"
#include "KvGPIButton.h"
#include "KvKbdButton.h"
#include "LineFixture.h"
#include "SipPeer.h"

#include <QSignalSpy>
#include <QtTest>

// How long a step that must happen may take on a loaded machine.
static const int kSettleMs = 20000;

class EmergencyNoSoundTest : public QObject
{
    Q_OBJECT

private slots:
    void callStaysUpWithoutItsDevices();
};

void EmergencyNoSoundTest::callStaysUpWithoutItsDevices()
{
    // Whatever sound server this machine runs is not this test's.
    qputenv("PULSE_SERVER", "unix:/nonexistent/pulse/native");
    DebugLog::install();
    const LineSettings line = LineSettings::load();
    SipPeer peer(line.user, line.password, QStringLiteral("answer"));
    QVERIFY(peer.start());
    KvGPIButton gpi(QStringLiteral("\\\\.\\/nonexistent/ttyS9"), 2000, 200);
    KvKbdButton kbd(2000, 200);
    KvEmergencyCaller caller(&gpi, &kbd, line.user, line.password, line.registrar);
    caller.setNumber(line.number);
    QSignalSpy states(&caller, &KvEmergencyCaller::callStateChanged);

    emit gpi.gpi1PressAndHold();
    QTRY_VERIFY_WITH_TIMEOUT(!states.isEmpty() && states.last().first() == "CONFIRMED", kSettleMs);
    QTRY_COMPARE_WITH_TIMEOUT(DebugLog::count(QStringLiteral("MEDIA STATE CHANGED: ")), 1, kSettleMs);
    // The devices are selected before the call is placed and again when its
    // media runs; each failure is one line.
    QCOMPARE(DebugLog::count(QStringLiteral("setCaptureDev error: Invalid audio device")), 2);
    QTest::qWait(300);
    QCOMPARE(states.last().first().toString(), QStringLiteral("CONFIRMED"));
    QCOMPARE(peer.received(QStringLiteral("BYE")), 0);
}

QTEST_GUILESS_MAIN(EmergencyNoSoundTest)
#include "tst_emergencynosound.moc"
