// The whole kiosk program with its emergency line: Pavilo reads the SIP
// account and the number from its Pavilo.json, registers, calls the number
// when F2 is held on its window, hangs up on F1, hangs up again when it is
// closed in a call, and never prints the SIP password. The keys are held
// with the X server's key repeat on, as on a real keyboard.

#include "LineFixture.h"
#include "SipPeer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

// Runs xdotool to its end, however long a loaded machine takes; false (with
// the reason on the test's output) when it fails or does not end in 60 s.
bool xdotool(const QStringList &args, QString *output = nullptr)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    if (!p.waitForFinished(60000)) {
        qWarning() << "xdotool" << args << "did not end";
        p.kill();
        p.waitForFinished();
        return false;
    }
    if (output)
        *output = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The kiosk's window, once it is there; empty when no window of that title
// appeared within the time.
QString findWindow(const QString &title, int timeoutMs)
{
    QString found;
    const bool appeared = QTest::qWaitFor(
        [&] {
            QString ids;
            // Without --sync: xdotool's own wait for a window has no end
            // that the test can see; each search answers at once.
            if (xdotool({"search", "--name", "^" + title + "$"}, &ids))
                found = ids.section('\n', 0, 0);
            return !found.isEmpty();
        },
        timeoutMs);
    return appeared ? found : QString();
}

// Asks the window to close, as a window manager's close button does.
void closeWindow(unsigned long window)
{
    Display *dpy = XOpenDisplay(nullptr);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, window, False, NoEventMask, &event);
    XFlush(dpy);
    XCloseDisplay(dpy);
}

} // namespace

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
    const QString window = findWindow(QStringLiteral("PaviloOrq"), 40000);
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
    closeWindow(window.toULong());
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
