// The serial button source through the real watcher thread and the device
// double: the press, hold and release rule of both buttons, switching button
// 2 off and on, the delay floor, and replacing the port.
#include "ButtonTestSupport.h"
#include "KvGPIButton.h"
#include "SignalLog.h"

#include <QElapsedTimer>
#include <chrono>
#include <random>
#include <thread>
#include <QtTest>

using ButtonTest::Port;

namespace {

const int gpi1Delay = 300;
const int gpi2Delay = 150;

// The serial source's six signals, logged by their names.
class GpiSignalLog : public SignalLog
{
public:
    explicit GpiSignalLog(KvGPIButton *button)
        : SignalLog(button->gpi1PressAndHoldDelay(), button->gpi2PressAndHoldDelay())
    {
        watch(0, button, &KvGPIButton::gpi1Pressed, "gpi1Pressed");
        watch(0, button, &KvGPIButton::gpi1PressAndHold, "gpi1PressAndHold");
        watch(0, button, &KvGPIButton::gpi1Released, "gpi1Released");
        watch(1, button, &KvGPIButton::gpi2Pressed, "gpi2Pressed");
        watch(1, button, &KvGPIButton::gpi2PressAndHold, "gpi2PressAndHold");
        watch(1, button, &KvGPIButton::gpi2Released, "gpi2Released");
    }
};

} // namespace

class GPIButtonTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(SerialDeviceDouble::interposed(), "the device double is not in effect"); }

    void pressSequences_data();
    void pressSequences();
    void delays_data();
    void delays();
    void pressRightAfterRelease();
    void replacePortDuringPress();
    void replacePortWithAnother();
};

void GPIButtonTest::pressSequences_data()
{
    QTest::addColumn<int>("ctsAtStart");
    QTest::addColumn<int>("dsrAtStart");
    // Steps: "cts=N", "dsr=N", "both=N" (one modem event), with " quietly":
    // the watcher reports it but this thread's events do not run, until
    // "deliver" hands the reports over back to back (so a short press is
    // short however slow the machine is); "gpi2 off", "gpi2 on", "hold 1" /
    // "hold 2" (wait for that press-and-hold), "elapse" (wait past both hold
    // delays). Every row ends with "elapse".
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("short press of button 1")
        << 1 << 1 << QStringList{"cts=0 quietly", "cts=1 quietly", "deliver"} << QStringList{"gpi1Pressed"};
    QTest::newRow("long press of button 1")
        << 1 << 1 << QStringList{"cts=0", "hold 1", "cts=1"}
        << QStringList{"gpi1Pressed", "gpi1PressAndHold", "gpi1Released"};
    QTest::newRow("short press of button 2")
        << 1 << 1 << QStringList{"dsr=0 quietly", "dsr=1 quietly", "deliver"} << QStringList{"gpi2Pressed"};
    QTest::newRow("long press of button 2")
        << 1 << 1 << QStringList{"dsr=0", "hold 2", "dsr=1"}
        << QStringList{"gpi2Pressed", "gpi2PressAndHold", "gpi2Released"};
    QTest::newRow("release without a press")
        << 0 << 1 << QStringList{"cts=1"} << QStringList{"gpi1Released"};
    QTest::newRow("inputs cleared at start")
        << 0 << 0 << QStringList{"elapse"} << QStringList{};
    QTest::newRow("both buttons in one event")
        << 1 << 1 << QStringList{"both=0", "hold 1", "both=1"}
        << QStringList{"gpi2Pressed", "gpi1Pressed", "gpi2PressAndHold", "gpi1PressAndHold",
                       "gpi2Released", "gpi1Released"};
    QTest::newRow("button 2 switched off during a press")
        << 1 << 1 << QStringList{"dsr=0 quietly", "deliver", "gpi2 off", "elapse", "dsr=1"}
        << QStringList{"gpi2Pressed"};
    QTest::newRow("button 2 switched on while held")
        << 1 << 1 << QStringList{"gpi2 off", "dsr=0", "gpi2 on", "elapse", "dsr=1"}
        << QStringList{"gpi2Released"};
    QTest::newRow("button 1 works while button 2 is off")
        << 1 << 1 << QStringList{"gpi2 off", "dsr=0", "cts=0", "hold 1", "cts=1", "dsr=1"}
        << QStringList{"gpi1Pressed", "gpi1PressAndHold", "gpi1Released"};
    QTest::newRow("button 2 off and on again between presses")
        << 1 << 1 << QStringList{"gpi2 off", "gpi2 on", "dsr=0", "hold 2", "dsr=1"}
        << QStringList{"gpi2Pressed", "gpi2PressAndHold", "gpi2Released"};
}

void GPIButtonTest::pressSequences()
{
    QFETCH(int, ctsAtStart);
    QFETCH(int, dsrAtStart);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, expected);

    Port device;
    SerialDeviceDouble::setLines(device.file(), ctsAtStart, dsrAtStart);
    KvGPIButton button(device.win32Path(), gpi1Delay, gpi2Delay);
    GpiSignalLog log(&button);
    QVERIFY(device.waitForWatcher());

    for (const QString &step : steps + QStringList{"elapse"}) {
        const int level = step.section('=', 1).section(' ', 0, 0).toInt();
        const bool quietly = step.endsWith(" quietly");
        const auto change = [&](int cts, int dsr) {
            return quietly ? device.setLinesQuietly(cts, dsr) : device.setLines(cts, dsr);
        };
        if (step.startsWith("cts="))
            QVERIFY(change(level, -1));
        else if (step.startsWith("dsr="))
            QVERIFY(change(-1, level));
        else if (step.startsWith("both="))
            QVERIFY(change(level, level));
        else if (step == "deliver")
            Port::deliver();
        else if (step == "gpi2 off" || step == "gpi2 on")
            button.setGpi2Enabled(step == "gpi2 on");
        else if (step == "elapse")
            QTest::qWait(qMax(gpi1Delay, gpi2Delay) + 100);
        else if (step == "hold 1" || step == "hold 2") {
            const QString n = step.right(1);
            QVERIFY(log.waitFor("gpi" + n + "PressAndHold"));
            const qint64 held = log.timeOf("gpi" + n + "PressAndHold") - log.timeOf("gpi" + n + "Pressed");
            const int delay = n == "1" ? gpi1Delay : gpi2Delay;
            QVERIFY2(held >= delay * 90 / 100,
                     qPrintable(QString("press-and-hold %1 ms after the press").arg(held)));
            QVERIFY2(log.lateHolds.isEmpty(), "press-and-hold later than twice the delay");
        } else {
            QFAIL(qPrintable("unknown step " + step));
        }
    }
    QCOMPARE(log.names, expected);
}

void GPIButtonTest::delays_data()
{
    QTest::addColumn<int>("given");
    QTest::addColumn<int>("effective");
    QTest::newRow("below the floor") << 50 << 100;
    QTest::newRow("just below") << 99 << 100;
    QTest::newRow("zero") << 0 << 100;
    QTest::newRow("negative") << -1 << 100;
    QTest::newRow("at the floor") << 100 << 100;
    QTest::newRow("voice search") << 200 << 200;
    QTest::newRow("emergency") << 2000 << 2000;
}

void GPIButtonTest::delays()
{
    QFETCH(int, given);
    QFETCH(int, effective);
    Port device;
    KvGPIButton button(device.win32Path(), given, given);
    QCOMPARE(button.gpi1PressAndHoldDelay(), effective);
    QCOMPARE(button.gpi2PressAndHoldDelay(), effective);

    // As the properties are written from outside, from another value.
    QVERIFY(button.setProperty("gpi1PressAndHoldDelay", 5000));
    QVERIFY(button.setProperty("gpi2PressAndHoldDelay", 5000));
    QVERIFY(button.setProperty("gpi1PressAndHoldDelay", given));
    QVERIFY(button.setProperty("gpi2PressAndHoldDelay", given));
    QCOMPARE(button.property("gpi1PressAndHoldDelay").toInt(), effective);
    QCOMPARE(button.property("gpi2PressAndHoldDelay").toInt(), effective);

    // The floor is the delay the hold timer runs, not only what is read back.
    if (effective <= 200) {
        GpiSignalLog log(&button);
        QVERIFY(device.waitForWatcher());
        QVERIFY(device.setLines(0, -1));
        QVERIFY(log.waitFor("gpi1PressAndHold"));
        const qint64 held = log.timeOf("gpi1PressAndHold") - log.timeOf("gpi1Pressed");
        QVERIFY2(held >= effective * 90 / 100,
                 qPrintable(QString("press-and-hold %1 ms after the press").arg(held)));
        QVERIFY2(log.lateHolds.isEmpty(), "press-and-hold later than twice the delay");
    }
}

// The voice-search button let go and the emergency button pressed a few
// microseconds later, as a hand moves from one to the other: every press of
// the emergency button is reported.
void GPIButtonTest::pressRightAfterRelease()
{
    Port device;
    KvGPIButton button(device.win32Path(), gpi1Delay, gpi2Delay);
    GpiSignalLog log(&button);
    QVERIFY(device.waitForWatcher());
    std::mt19937 random(20261215);
    std::uniform_int_distribution<int> gapUs(0, 60);
    const int tries = 200;
    for (int i = 0; i < tries; ++i) {
        QVERIFY(device.setLines(-1, 0));
        const int gap = gapUs(random);
        SerialDeviceDouble::setLines(device.file(), -1, 1);
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(gap);
        while (std::chrono::steady_clock::now() < until) {
        }
        SerialDeviceDouble::setLines(device.file(), 0, -1);
        QVERIFY2(QTest::qWaitFor([&] { return log.names.count("gpi1Pressed") == i + 1; }, 5000),
                 qPrintable(QString("try %1 (%2 us after the release): the press was lost").arg(i).arg(gap)));
        QVERIFY(device.setLines(1, -1));
    }
}

void GPIButtonTest::replacePortDuringPress()
{
    Port device;
    KvGPIButton button(device.win32Path(), gpi1Delay, gpi2Delay);
    GpiSignalLog log(&button);
    QVERIFY(device.waitForWatcher());
    QVERIFY(device.setLinesQuietly(0, -1));
    Port::deliver();
    QCOMPARE(log.names, QStringList{"gpi1Pressed"});
    const auto pressed = std::chrono::steady_clock::now();

    // From here to the second report this thread runs no events, so the
    // hold timer cannot fire in between however long the machine takes.
    // The second report comes well into the hold, where a count started
    // afresh would end clearly after the first one.
    std::this_thread::sleep_until(pressed + std::chrono::milliseconds(gpi1Delay * 6 / 10));

    // The new watcher's first status read fails, so it takes both inputs for
    // set and reports the held CTS input as cleared once more at its first
    // wake: a second report of the same press.
    SerialDeviceDouble::failStatusReads(device.file(), 1);
    button.setPortName(device.win32Path());
    QCOMPARE(button.portName(), device.win32Path());
    QVERIFY(device.waitForWatcherQuietly());
    QCOMPARE(device.stats().opens, 2);
    QCOMPARE(device.stats().openNow, 1);
    QCOMPARE(device.stats().failedOpens, 0);
    QVERIFY(device.pulseCtsQuietly());
    Port::deliver();
    QCOMPARE(log.names, QStringList{"gpi1Pressed"});

    // The press goes on across the replacement: one hold, due at the delay
    // after the first press (no later than 0.4 delays from now), before a
    // count started by the second report could end (0.95 delays from now).
    // Looked at as the hold comes: both timers may be due by the time this
    // thread runs again, and they fire in the order they are due.
    QTimer restarted;
    restarted.setSingleShot(true);
    restarted.setTimerType(Qt::PreciseTimer);
    bool holdInTime = false;
    connect(&button, &KvGPIButton::gpi1PressAndHold, &restarted, [&] { holdInTime = restarted.isActive(); });
    restarted.start(gpi1Delay / 2);
    QVERIFY(log.waitFor("gpi1PressAndHold"));
    QVERIFY2(holdInTime, "the second report started the hold count again");
    QVERIFY(device.setLines(1, 1));
    QCOMPARE(log.names, (QStringList{"gpi1Pressed", "gpi1PressAndHold", "gpi1Released"}));
}

void GPIButtonTest::replacePortWithAnother()
{
    Port first;
    Port second;
    KvGPIButton button(first.win32Path(), gpi1Delay, gpi2Delay);
    GpiSignalLog log(&button);
    QVERIFY(first.waitForWatcher());

    button.setProperty("portName", second.win32Path());
    QCOMPARE(button.portName(), second.win32Path());
    QCOMPARE(first.stats().openNow, 0);
    QVERIFY(second.waitForWatcher());

    SerialDeviceDouble::setLines(first.file(), 0, 0);
    QVERIFY(second.setLines(-1, 0));
    QVERIFY(second.setLines(-1, 1));
    QCOMPARE(log.names, QStringList{"gpi2Pressed"});
}

QTEST_GUILESS_MAIN(GPIButtonTest)
#include "tst_gpibutton.moc"
