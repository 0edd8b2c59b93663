// The whole kiosk program with its emergency line: Pavilo reads the SIP
// account and the number from its Pavilo.json, registers, calls the number
// when F2 is held on its window, hangs up on F1, hangs up again when it is
// closed in a call, and never prints the SIP password. The keys are held
// with the X server's key repeat on, as on a real keyboard.

#include "KioskWindow.h"
#include "LineFixture.h"
#include "SipPeer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using KioskWindow::xdotool;

class TestEmergencyKiosk : public QObject
{
    Q_OBJECT

private slots:
    void holdCallsFromTheKiosk();
};

void TestEmergencyKiosk::holdCallsFromTheKiosk()
{
    const LineSettings line = LineSettings::load();
    QTemporaryDir dir;
    QVERIFY(QFile::copy(QStringLiteral(PAVILO_TEST_CONFIG), dir.filePath(QStringLiteral("Pavilo.json"))));
    SipPeer peer(line.user, line.password, QStringLiteral("answer"));
    QVERIFY(peer.start());

    QProcess kiosk;
    kiosk.setWorkingDirectory(dir.path());
    kiosk.setProcessChannelMode(QProcess::MergedChannels);
    kiosk.start(QStringLiteral(PAVILO_PROGRAM), QStringList());
    QVERIFY(kiosk.waitForStarted());

    // Registered with the configured user at the configured registrar.
    auto registeredAs = [&](const QString &user) {
        for (const auto &m : peer.messages())
            if (!m.received && m.firstLine.startsWith(QLatin1String("SIP/2.0 200"))
                && m.text.contains(QStringLiteral("sip:%1@").arg(user)))
                return true;
        return false;
    };
    // The kiosk starts its line after the screen's engine: slow on a loaded machine.
    QTRY_VERIFY_WITH_TIMEOUT(registeredAs(line.user), 90000);

    // The window comes once the screen is loaded, later on a busy machine.
    const QString window = KioskWindow::find(QStringLiteral("PaviloOrq"), 40000);
    QVERIFY2(!window.isEmpty(), "no window \"PaviloOrq\" within 40 s");
    // Held with the server's key repeat on, as on any real keyboard.
    QVERIFY(xdotool({"windowfocus", "--sync", window}));
    QElapsedTimer held;
    held.start(); // before the key goes down, so that the hold is not overstated
    QVERIFY(xdotool({"keydown", "F2"}));
    QTRY_VERIFY_WITH_TIMEOUT(peer.received(QStringLiteral("INVITE")) == 1, 20000);
    QVERIFY2(held.elapsed() >= 1900, "called before the hold delay had passed");
    for (const auto &m : peer.messages())
        if (m.received && m.firstLine.startsWith(QLatin1String("INVITE")))
            QCOMPARE(m.firstLine, QStringLiteral("INVITE sip:%1@%2 SIP/2.0").arg(line.number, line.registrar));
    QTRY_COMPARE_WITH_TIMEOUT(peer.received(QStringLiteral("ACK")), 1, 20000); // answered
    QVERIFY(xdotool({"keyup", "F2"}));

    // F1 ends the call; the next hold calls again and closing the kiosk in
    // the middle of that call hangs up before the stack goes.
    QVERIFY(xdotool({"key", "F1"}));
    QTRY_COMPARE_WITH_TIMEOUT(peer.received(QStringLiteral("BYE")), 1, 20000);
    held.restart();
    QVERIFY(xdotool({"keydown", "F2"}));
    QTRY_VERIFY_WITH_TIMEOUT(peer.received(QStringLiteral("INVITE")) == 2, 20000);
    QVERIFY2(held.elapsed() >= 1900, "called again before the hold delay had passed");
    QTRY_COMPARE_WITH_TIMEOUT(peer.received(QStringLiteral("ACK")), 2, 20000);
    QVERIFY(xdotool({"keyup", "F2"}));
    KioskWindow::close(window.toULong());
    QVERIFY(kiosk.waitForFinished(60000));
    QCOMPARE(kiosk.exitStatus(), QProcess::NormalExit);
    QCOMPARE(kiosk.exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(peer.received(QStringLiteral("BYE")), 2, 20000);
    // Each hold was one press: no call was cancelled and placed again.
    QCOMPARE(peer.received(QStringLiteral("CANCEL")), 0);
    QCOMPARE(peer.received(QStringLiteral("INVITE")), 2);

    const QString output = QString::fromUtf8(kiosk.readAll());
    QVERIFY2(!output.contains(line.password), "the SIP password reached the kiosk's output");
    QCOMPARE(output.count(QStringLiteral("Destroy CALL")), 2);
}

QTEST_GUILESS_MAIN(TestEmergencyKiosk)
#include "tst_emergencykiosk.moc"
