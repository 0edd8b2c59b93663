// The whole kiosk program with its emergency line: Pavilo reads the SIP
// account and the number from its Pavilo.json, registers, calls the number
// when F2 is held on its window, hangs up on F1, hangs up again when it is
// closed in a call, and never prints the SIP password.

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

QString xdotool(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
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

// A held key stays one press: the server's own key repeat would send release
// and press pairs that a busy client cannot always tell from real ones.
void keyRepeatOff()
{
    Display *dpy = XOpenDisplay(nullptr);
    XAutoRepeatOff(dpy);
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
    QTRY_VERIFY_WITH_TIMEOUT(registeredAs(line.user), 20000);

    const QString window = xdotool({"search", "--sync", "--name", "^PaviloOrq$"}).section('\n', 0, 0);
    QVERIFY(!window.isEmpty());
    keyRepeatOff();
    xdotool({"windowfocus", "--sync", window});
    QElapsedTimer held;
    xdotool({"keydown", "F2"});
    held.start();
    QTRY_VERIFY_WITH_TIMEOUT(peer.received(QStringLiteral("INVITE")) == 1, 5000);
    QVERIFY2(held.elapsed() >= 1900, "called before the hold delay had passed");
    for (const auto &m : peer.messages())
        if (m.received && m.firstLine.startsWith(QLatin1String("INVITE")))
            QCOMPARE(m.firstLine, QStringLiteral("INVITE sip:%1@%2 SIP/2.0").arg(line.number, line.registrar));
    QTRY_COMPARE(peer.received(QStringLiteral("ACK")), 1); // answered
    xdotool({"keyup", "F2"});

    // F1 ends the call; the next hold calls again and closing the kiosk in
    // the middle of that call hangs up before the stack goes.
    xdotool({"key", "F1"});
    QTRY_COMPARE(peer.received(QStringLiteral("BYE")), 1);
    xdotool({"keydown", "F2"});
    QTRY_VERIFY_WITH_TIMEOUT(peer.received(QStringLiteral("INVITE")) == 2, 5000);
    QTRY_COMPARE(peer.received(QStringLiteral("ACK")), 2);
    xdotool({"keyup", "F2"});
    closeWindow(window.toULong());
    QVERIFY(kiosk.waitForFinished(15000));
    QCOMPARE(kiosk.exitStatus(), QProcess::NormalExit);
    QCOMPARE(kiosk.exitCode(), 0);
    QTRY_COMPARE(peer.received(QStringLiteral("BYE")), 2);

    const QString output = QString::fromUtf8(kiosk.readAll());
    QVERIFY2(!output.contains(line.password), "the SIP password reached the kiosk's output");
    QCOMPARE(output.count(QStringLiteral("Destroy CALL")), 2);
}

QTEST_GUILESS_MAIN(TestEmergencyKiosk)
#include "tst_emergencykiosk.moc"
