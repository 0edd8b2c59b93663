// The Orvento program's settings as an operator changes them at the stop,
// through the X server alone (real input from xdotool, windows found by
// their captions): a double-click on its icon in a real notification area
// (trayer) opens "Pavilo Monitor Config"; the two check boxes are clicked,
// "..." opens the file chooser, the path of another kiosk program is typed
// into it (a name of no file is refused there); then Cancel, Escape and OK,
// one after another in one run of the monitor. What the dialog shows is
// read from its pixels: it must have painted, with the boxes' marks as
// expected. After each, the profile and the autostart entry are read from
// the configuration folder as files; restarts of the kiosk (the running
// one killed, then hung) show which program the monitor launches and which
// it ends.
//
// Layout of the test's own folder: "monitor/" holds copies of Orvento and
// Pavilo (its default kiosk) with the kiosk's configuration, "other/" a
// second copy of Pavilo (the program chosen), "config/" the configuration
// folder that the monitor is given. Screenshots of the dialog and the
// chooser are saved under the build folder.
#include "ProcessList.h"
#include "StandInProcess.h"
#include "StatusPort.h"
#include "TrayHost.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPalette>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "XDesktop.h"

#include <csignal>
#include <memory>

namespace {

// A kiosk start with its web engine, on a loaded machine.
const int kStartDeadlineMs = 120000;
// From a kill to the new launch: the 60 s after a launch in which the record
// is not read, 30 s without a new stamp, the one-second pause, and slack.
const int kRestartDeadlineMs = 91000 + 90000;
const int kWindowDeadlineMs = 60000;

// The settings dialog's template in dialog units.
const QSize kDialogUnits(321, 102);

// A point given in the dialog's units on the screen, as the dialog is drawn
// there: the units scale with the dialog's size in pixels.
QPoint onDialog(const XWindow &dialog, int x, int y)
{
    return dialog.geometry.topLeft()
           + QPoint(x * dialog.geometry.width() / kDialogUnits.width(),
                    y * dialog.geometry.height() / kDialogUnits.height());
}

bool clickAt(const QPoint &point)
{
    return xdotool({QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y()),
                    QStringLiteral("click"), QStringLiteral("1")});
}

// The window's pixels as the screen shows them.
QImage capture(const XWindow &window)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return QImage();
    QImage picture;
    if (XImage *image = XGetImage(display, window.id, 0, 0, unsigned(window.geometry.width()),
                                  unsigned(window.geometry.height()), AllPlanes, ZPixmap)) {
        picture = QImage(window.geometry.size(), QImage::Format_RGB32);
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x)
                picture.setPixel(x, y, uint(XGetPixel(image, x, y)) | 0xFF000000u);
        }
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return picture;
}

bool save(const QImage &picture, const QString &name)
{
    QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
    return !picture.isNull() && picture.save(QStringLiteral(SCREENSHOT_DIR "/%1.png").arg(name));
}

QColor windowColour()
{
    return QGuiApplication::palette().color(QPalette::Window);
}

// Whether the check box at that height (dialog units) shows its mark: dark
// pixels where its indicator is drawn, at the box's left edge.
bool markShown(const QImage &dialog, int unitsY)
{
    const int left = 14 * dialog.width() / kDialogUnits.width();
    const int middle = (unitsY + 5) * dialog.height() / kDialogUnits.height();
    for (int x = left; x < left + 18; ++x) {
        for (int y = middle - 8; y < middle + 8; ++y) {
            if (qGray(dialog.pixel(x, y)) < 80)
                return true;
        }
    }
    return false;
}

// Whether the picture is the settings dialog drawn (not a blank window, nor
// what lay there before it painted) with the boxes as given.
bool dialogShows(const QImage &dialog, bool autorun, bool restart)
{
    if (dialog.isNull())
        return false;
    // Places of the template that no control covers.
    for (const QPoint &empty : {QPoint(300, 45), QPoint(250, 70), QPoint(3, 95), QPoint(300, 60)}) {
        if (dialog.pixelColor(empty.x() * dialog.width() / kDialogUnits.width(),
                              empty.y() * dialog.height() / kDialogUnits.height())
            != windowColour())
            return false;
    }
    return markShown(dialog, 47) == autorun && markShown(dialog, 66) == restart;
}

// The values of one section of an INI file, or nothing when the file or
// the section is not there.
QMap<QString, QString> iniSection(const QString &path, const QString &section)
{
    QMap<QString, QString> values;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return values;
    bool inside = false;
    for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        const QString text = line.trimmed();
        if (text.startsWith(QLatin1Char('[')))
            inside = text == QLatin1Char('[') + section + QLatin1Char(']');
        else if (inside && text.contains(QLatin1Char('=')))
            values.insert(text.section(QLatin1Char('='), 0, 0), text.section(QLatin1Char('='), 1));
    }
    return values;
}

} // namespace

class SettingsByHandTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void settingsByHand();

private:
    QString profileFile() const { return m_config + QStringLiteral("/Kestrova-Orq/Orvento.conf"); }
    QString autostartFile() const { return m_config + QStringLiteral("/autostart/PvlMonitor.desktop"); }
    // Double-clicks the monitor's icon until its settings dialog shows.
    XWindow openSettings();
    // Waits for the dialog to show the boxes so, and saves its picture.
    void awaitDialog(const XWindow &dialog, bool autorun, bool restart, const QString &shot);
    // Waits for a window to have painted, and saves its picture.
    void awaitPainted(const XWindow &window, const QString &shot);
    void awaitClosed(const QString &caption);
    // Waits for the settings dialog to close and for the command that ran
    // it to have finished.
    void awaitSettingsDone();
    // Clicks "...", types the path into the chooser and takes it with Enter;
    // a name of no file, typed first, is refused.
    void choose(const XWindow &dialog, const QString &program, bool missingFirst);
    // Clicks both boxes on and chooses the other program, from a dialog
    // that shows them off.
    void changeAll(const XWindow &dialog, bool missingFirst, const QString &prefix);
    // Presses OK and waits for the command to have finished.
    void takeWithOk(const XWindow &dialog);
    // Waits for the restart after `previous`: one kiosk of `program`, in
    // the monitor's folder.
    void awaitRelaunch(qint64 previous, const QString &program, qint64 &pid);
    // The values in the profile and the autostart entry as files.
    void checkStored(const QString &kiosk, bool restart, bool autorun);
    // Waits for the first process of one of the programs other than
    // `previous`; gives its program file.
    QString nextKiosk(qint64 previous, qint64 &pid);

    QProcess m_trayHost;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<StandInProcess> m_transit;
    std::unique_ptr<QProcess> m_monitor;
    QString m_orvento;
    QString m_firstKiosk;
    QString m_otherKiosk;
    QString m_config;
};

void SettingsByHandTest::initTestCase()
{
    tolerateXErrors();
    QVERIFY(startTrayHost(m_trayHost));
}

void SettingsByHandTest::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    const QDir top(m_dir->path());
    QVERIFY(top.mkpath(QStringLiteral("monitor")) && top.mkpath(QStringLiteral("other"))
            && top.mkpath(QStringLiteral("config")));
    const QString monitorFolder = QFileInfo(top.filePath(QStringLiteral("monitor"))).canonicalFilePath();
    m_orvento = monitorFolder + QStringLiteral("/Orvento");
    m_firstKiosk = monitorFolder + QStringLiteral("/Pavilo");
    m_otherKiosk = QFileInfo(top.filePath(QStringLiteral("other"))).canonicalFilePath() + QStringLiteral("/Pavilo");
    m_config = QFileInfo(top.filePath(QStringLiteral("config"))).canonicalFilePath();
    QVERIFY(QFile::copy(QStringLiteral(ORVENTO_PROGRAM), m_orvento));
    QVERIFY(QFile::copy(QStringLiteral(PAVILO_PROGRAM), m_firstKiosk));
    QVERIFY(QFile::copy(QStringLiteral(PAVILO_PROGRAM), m_otherKiosk));
    QVERIFY(processesRunning(m_firstKiosk).isEmpty() && processesRunning(m_otherKiosk).isEmpty());

    // Bus data from the transit stand-in, so no channel of the kiosk asks
    // for a restart of its own; a small window in the lower left corner,
    // clear of the dialog, and not kept on top.
    const QString key = QStringLiteral("5f0c3a9be27d41c68a0d9e13b7f24c55");
    m_transit.reset(new StandInProcess(QStringLiteral("transit_service.py"), {QStringLiteral("--key"), key}));
    QVERIFY(m_transit->isRunning());
    QFile config(monitorFolder + QStringLiteral("/Pavilo.json"));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(QStringLiteral("{ 'stationPlatformId': 1000, 'transitServiceHost': '%1', "
                                "'transitServiceKey': '%2', 'stayOnTop': 0, 'windowX': 0, 'windowY': 744, "
                                "'windowWidth': 280, 'windowHeight': 280 }")
                     .arg(m_transit->host(), key)
                     .toUtf8());
    config.close();

    m_monitor.reset(new QProcess);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_config);
    m_monitor->setProcessEnvironment(environment);
    m_monitor->setWorkingDirectory(monitorFolder);
    m_monitor->setProcessChannelMode(QProcess::ForwardedChannels);
    m_monitor->start(m_orvento, QStringList());
    QVERIFY(m_monitor->waitForStarted(kWindowDeadlineMs));
}

void SettingsByHandTest::cleanup()
{
    if (m_monitor) {
        m_monitor->kill();
        m_monitor->waitForFinished(kWindowDeadlineMs);
        m_monitor.reset();
    }
    // The monitor leaves its kiosk running; the test ends it.
    const auto kiosks = [this] { return processesRunning(m_firstKiosk) + processesRunning(m_otherKiosk); };
    for (qint64 pid : kiosks())
        ::kill(pid_t(pid), SIGKILL);
    QTRY_VERIFY_WITH_TIMEOUT(kiosks().isEmpty(), kStartDeadlineMs);
    m_transit.reset();
    m_dir.reset();
}

XWindow SettingsByHandTest::openSettings()
{
    const qint64 pid = m_monitor->processId();
    XWindow icon{};
    if (!QTest::qWaitFor([&] { return (icon = dockedIcon(pid)).id != 0; }, kWindowDeadlineMs)) {
        qWarning("the icon did not dock");
        return {};
    }
    XWindow dialog{};
    const auto shown = [&] { return (dialog = shownWindow(pid, QStringLiteral("Pavilo Monitor Config"))).id != 0; };
    if (!doubleClickUntil(icon.id, 8, 8, shown, kWindowDeadlineMs))
        qWarning("no settings dialog");
    return dialog;
}

void SettingsByHandTest::awaitDialog(const XWindow &dialog, bool autorun, bool restart, const QString &shot)
{
    QImage picture;
    QVERIFY2(QTest::qWaitFor([&] { return dialogShows(picture = capture(dialog), autorun, restart); },
                             kWindowDeadlineMs),
             qPrintable(QStringLiteral("the dialog does not show autorun %1, restart %2 (%3)")
                            .arg(autorun).arg(restart).arg(save(picture, shot) ? shot : QString())));
    QVERIFY(save(picture, shot));
}

void SettingsByHandTest::awaitPainted(const XWindow &window, const QString &shot)
{
    QImage picture;
    QVERIFY(QTest::qWaitFor([&] {
        picture = capture(window);
        return !picture.isNull() && picture.pixelColor(2, 2) == windowColour();
    }, kWindowDeadlineMs));
    QVERIFY(save(picture, shot));
}

void SettingsByHandTest::awaitClosed(const QString &caption)
{
    const qint64 pid = m_monitor->processId();
    QVERIFY2(QTest::qWaitFor([&] { return shownWindow(pid, caption).id == 0; }, kWindowDeadlineMs),
             qPrintable(caption + QStringLiteral(" did not close")));
}

void SettingsByHandTest::awaitSettingsDone()
{
    awaitClosed(QStringLiteral("Pavilo Monitor Config"));
    // The command stores the values after the dialog has gone, on the
    // thread that serves the status port: an answer from it after the
    // close comes after the command.
    QVERIFY(QTest::qWaitFor([] { return statusPortAnswers(); }, kWindowDeadlineMs));
}

void SettingsByHandTest::choose(const XWindow &dialog, const QString &program, bool missingFirst)
{
    const qint64 pid = m_monitor->processId();
    const QString caption = QStringLiteral("Open");
    QVERIFY(clickAt(onDialog(dialog, 290, 27)));
    XWindow chooser{};
    QVERIFY2(QTest::qWaitFor([&] { return (chooser = shownWindow(pid, caption)).id != 0; }, kWindowDeadlineMs),
             "no file chooser");
    awaitPainted(chooser, QStringLiteral("chooser"));
    // The file name field has the focus.
    const auto type = [](const QString &text) {
        return xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), text})
               && xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    };
    if (missingFirst) {
        QVERIFY(type(program + QStringLiteral(".missing")));
        // Refused with a message box over the chooser, which stays.
        XWindow message{};
        QVERIFY2(QTest::qWaitFor([&] {
            for (const XWindow &window : shownWindows(pid, caption)) {
                if (window.id != chooser.id)
                    message = window;
            }
            return message.id != 0;
        }, kWindowDeadlineMs), "a name of no file was not refused");
        awaitPainted(message, QStringLiteral("chooser-refused"));
        if (QTest::currentTestFailed())
            return;
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
        QVERIFY(QTest::qWaitFor([&] {
            const QVector<XWindow> open = shownWindows(pid, caption);
            return open.size() == 1 && open.first().id == chooser.id;
        }, kWindowDeadlineMs));
        // Back in the chooser the user clicks into the file name field (the
        // upper of the two rows at its bottom) and selects its text.
        QVERIFY(clickAt(chooser.geometry.bottomLeft() + QPoint(chooser.geometry.width() / 2, -55)));
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a")}));
    }
    QVERIFY(type(program));
    if (!QTest::qWaitFor([&] { return shownWindow(pid, caption).id == 0; }, kWindowDeadlineMs)) {
        save(capture(chooser), QStringLiteral("chooser-failed"));
        QFAIL("the chooser did not take the program");
    }
}

QString SettingsByHandTest::nextKiosk(qint64 previous, qint64 &pid)
{
    QString program;
    pid = 0;
    const bool found = QTest::qWaitFor([&] {
        for (const QString &candidate : {m_firstKiosk, m_otherKiosk}) {
            for (qint64 running : processesRunning(candidate)) {
                if (running != previous) {
                    pid = running;
                    program = candidate;
                }
            }
        }
        return pid != 0;
    }, kRestartDeadlineMs);
    if (!found)
        qWarning("no new kiosk");
    return program;
}

void SettingsByHandTest::changeAll(const XWindow &dialog, bool missingFirst, const QString &prefix)
{
    awaitDialog(dialog, false, false, prefix + QStringLiteral("settings"));
    QVERIFY(clickAt(onDialog(dialog, 20, 52)));
    QVERIFY(clickAt(onDialog(dialog, 20, 71)));
    awaitDialog(dialog, true, true, prefix + QStringLiteral("settings-checked"));
    choose(dialog, m_otherKiosk, missingFirst);
    if (QTest::currentTestFailed())
        return;
    awaitDialog(dialog, true, true, prefix + QStringLiteral("settings-chosen"));
}

void SettingsByHandTest::checkStored(const QString &kiosk, bool restart, bool autorun)
{
    const QMap<QString, QString> profile = iniSection(profileFile(), QStringLiteral("PvlMonitor"));
    QCOMPARE(profile.value(QStringLiteral("Path")), kiosk);
    QCOMPARE(profile.value(QStringLiteral("Restart")), QLatin1String(restart ? "1" : "0"));
    QCOMPARE(QFile::exists(autostartFile()), autorun);
    if (autorun)
        QCOMPARE(iniSection(autostartFile(), QStringLiteral("Desktop Entry")).value(QStringLiteral("Exec")),
                 QLatin1Char('"') + m_orvento + QLatin1Char('"'));
}

void SettingsByHandTest::takeWithOk(const XWindow &dialog)
{
    QVERIFY(clickAt(onDialog(dialog, 234, 88)));
    awaitSettingsDone();
}

void SettingsByHandTest::awaitRelaunch(qint64 previous, const QString &program, qint64 &pid)
{
    QCOMPARE(nextKiosk(previous, pid), program);
    QCOMPARE(QFileInfo(QStringLiteral("/proc/%1/cwd").arg(pid)).symLinkTarget(), QFileInfo(m_orvento).absolutePath());
    QCOMPARE(processesRunning(program), QList<qint64>{pid});
}

void SettingsByHandTest::settingsByHand()
{
    // The kiosk that the monitor launched at its start, with its window up,
    // so that nothing comes over the dialog later.
    qint64 first = 0;
    QCOMPARE(nextKiosk(0, first), m_firstKiosk);
    QVERIFY2(QTest::qWaitFor([&] { return shownWindow(first, QStringLiteral("PaviloOrq")).id != 0; },
                             kStartDeadlineMs),
             "the kiosk window did not come");

    // Cancel, then Escape: both boxes clicked and another program chosen,
    // then the dialog left. Nothing is taken and nothing written: the next
    // dialog shows the boxes off again.
    for (const QString &ending : {QStringLiteral("Cancel"), QStringLiteral("Escape")}) {
        const QString prefix = ending + QLatin1Char('-');
        const XWindow dialog = openSettings();
        QVERIFY(dialog.id);
        changeAll(dialog, false, prefix);
        if (QTest::currentTestFailed())
            return;
        if (ending == QLatin1String("Escape"))
            QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
        else
            QVERIFY(clickAt(onDialog(dialog, 289, 88)));
        awaitSettingsDone();
        // Nothing is written before the first OK.
        QVERIFY(!QFile::exists(profileFile()));
        QVERIFY(!QFile::exists(autostartFile()));
    }

    // OK writes every value, changed or not: here the first kiosk's path.
    XWindow dialog = openSettings();
    QVERIFY(dialog.id);
    awaitDialog(dialog, false, false, QStringLiteral("OK-unchanged"));
    takeWithOk(dialog);
    checkStored(m_firstKiosk, false, false);

    // The next restart launches the program of the monitor's path, in the
    // monitor's folder.
    QCOMPARE(::kill(pid_t(first), SIGKILL), 0);
    qint64 second = 0;
    awaitRelaunch(first, m_firstKiosk, second);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(QTest::qWaitFor([&] { return shownWindow(second, QStringLiteral("PaviloOrq")).id != 0; },
                             kStartDeadlineMs),
             "the kiosk window did not come");

    // OK: the boxes and the other program are taken (a name of no file
    // refused first) and written.
    dialog = openSettings();
    QVERIFY(dialog.id);
    changeAll(dialog, true, QStringLiteral("OK-"));
    if (QTest::currentTestFailed())
        return;
    takeWithOk(dialog);
    checkStored(m_otherKiosk, true, true);

    // The dialog shows what the monitor holds now: both boxes on; clicked
    // off, OK writes that.
    dialog = openSettings();
    QVERIFY(dialog.id);
    awaitDialog(dialog, true, true, QStringLiteral("OK-settings-again"));
    QVERIFY(clickAt(onDialog(dialog, 20, 52)));
    QVERIFY(clickAt(onDialog(dialog, 20, 71)));
    awaitDialog(dialog, false, false, QStringLiteral("OK-settings-again-unchecked"));
    takeWithOk(dialog);
    checkStored(m_otherKiosk, false, false);

    // The kiosk from the old path hangs (stopped, so it writes no more
    // stamps): the restart that follows looks for a process of the new path
    // only, so it does not end the old one and launches a second kiosk, the
    // new program in the monitor's folder.
    QCOMPARE(::kill(pid_t(second), SIGSTOP), 0);
    qint64 third = 0;
    awaitRelaunch(second, m_otherKiosk, third);
    QCOMPARE(processesRunning(m_firstKiosk), QList<qint64>{second});
}

QTEST_MAIN(SettingsByHandTest)
#include "tst_settingsbyhand.moc"
