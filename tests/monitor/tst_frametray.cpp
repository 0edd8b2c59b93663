// The frame's side of the tray icon, call by call through the shell layer's
// recorder: the add at creation and again at every tick while no
// notification area runs, the Stopped picture of a late add kept until the
// state changes, the tooltip written at every tick, the icon set at the first
// tick, and the icon's removal when the frame ends. A process of its own: the
// frame's timer handler remembers the state it handed to the tray for as long
// as the process lives.
#include "CMainFrame.h"
#include "TrayHost.h"

#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const int kDeadlineMs = 60000;

SYSTEMTIME noon()
{
    SYSTEMTIME t = {};
    t.wYear = 2026;
    t.wMonth = 12;
    t.wDay = 15;
    t.wHour = 12;
    return t;
}

QString describe(const ShellRecorder::NotifyCall &call)
{
    static const char *const names[] = {"ADD", "MODIFY", "DELETE"};
    return QStringLiteral("%1 flags=%2 icon=%3 tip=\"%4\" -> %5")
        .arg(QLatin1String(call.message <= 2 ? names[call.message] : "?"))
        .arg(call.uFlags)
        .arg(call.iconId)
        .arg(QString::fromStdWString(call.tip))
        .arg(call.result);
}

// The calls since `from`, one text each.
QStringList callsSince(size_t from)
{
    QStringList texts;
    const auto calls = ShellRecorder::notifyCalls();
    for (size_t i = from; i < calls.size(); ++i)
        texts << describe(calls[i]);
    return texts;
}

} // namespace

class FrameTrayTest : public QObject
{
    Q_OBJECT

private slots:
    void lateNotificationArea();
};

void FrameTrayTest::lateNotificationArea()
{
    QTemporaryDir dir;
    QVERIFY(QDir::setCurrent(dir.path()));
    TestClock::use(5000, noon());
    ShellRecorder::start();

    auto *frame = new CMainFrame;
    // Nothing runs from here: each launch finds no program.
    frame->m_kioskPath = CString(dir.filePath(QStringLiteral("Pavilo")).toStdWString());
    QVERIFY(frame->LoadFrame(128));
    const HWND window = frame->m_hWnd;
    frame->KillTimer(frame->m_timerId);
    auto tick = [&] {
        const size_t before = ShellRecorder::notifyCalls().size();
        TestClock::advance(1000);
        frame->SendMessage(WM_TIMER, 1, 0);
        return callsSince(before);
    };

    // No notification area: the add fails at creation and at every tick, and
    // nothing else reaches the shell.
    QCOMPARE(callsSince(0), QStringList{QStringLiteral("ADD flags=7 icon=311 tip=\"Pavilo Monitor\" -> 0")});
    QCOMPARE(frame->m_state, 0);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(tick(), QStringList{QStringLiteral("ADD flags=7 icon=311 tip=\"Pavilo Monitor\" -> 0")});

    // The area comes: the next tick adds the icon with the Stopped picture
    // and writes the state's text at once.
    QProcess host;
    QVERIFY(startTrayHost(host));
    QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), kDeadlineMs);
    QCOMPARE(tick(), (QStringList{QStringLiteral("ADD flags=7 icon=311 tip=\"Pavilo Monitor\" -> 1"),
                                  QStringLiteral("MODIFY flags=4 icon=311 tip=\"Stopped\" -> 1")}));
    // The state has not changed since the first tick set it: only the tip.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(tick(), QStringList{QStringLiteral("MODIFY flags=4 icon=311 tip=\"Stopped\" -> 1")});

    // More than 60 s after the launch: Starting..., whose two pictures take
    // turns every 500 ms from then on.
    QStringList calls;
    while (frame->m_state == 0)
        calls = tick();
    QCOMPARE(frame->m_state, 1);
    QCOMPARE(calls, QStringList{QStringLiteral("MODIFY flags=4 icon=311 tip=\"Starting...\" -> 1")});
    const size_t animationFrom = ShellRecorder::notifyCalls().size();
    QTRY_VERIFY_WITH_TIMEOUT(callsSince(animationFrom).size() >= 2, kDeadlineMs);
    QCOMPARE(callsSince(animationFrom).mid(0, 2),
             (QStringList{QStringLiteral("MODIFY flags=2 icon=313 tip=\"Starting...\" -> 1"),
                          QStringLiteral("MODIFY flags=2 icon=312 tip=\"Starting...\" -> 1")}));

    // The frame ends: the icon leaves the area.
    const size_t endFrom = ShellRecorder::notifyCalls().size();
    frame->DestroyWindow();
    QVERIFY(!CWnd::FromHandle(window));
    QCOMPARE(callsSince(endFrom).filter(QStringLiteral("DELETE")).size(), 1);
    QVERIFY(callsSince(endFrom).last().startsWith(QLatin1String("DELETE")));
    ShellRecorder::stop();
    TestClock::useReal();
    host.terminate();
    host.waitForFinished(kDeadlineMs);
    QDir::setCurrent(QDir::tempPath());
}

QTEST_MAIN(FrameTrayTest)
#include "tst_frametray.moc"
