// The keyboard button source with real key events delivered to a real window
// on the test's own X display: what it signals, and which key events it
// takes away from the window.
#include "KvKbdButton.h"
#include "ServerKeyboard.h"
#include "SignalLog.h"
#include "Xdotool.h"

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QWindow>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

// The kiosk window's place: it notes every key event that reaches it.
class KeyWindow : public QWindow
{
public:
    QStringList received;

protected:
    void keyPressEvent(QKeyEvent *event) override { note("press", event); }
    void keyReleaseEvent(QKeyEvent *event) override { note("release", event); }

private:
    void note(const char *what, QKeyEvent *event)
    {
        // The modifier keys that Qt Test sends around a combination are not
        // what the tests look at.
        if (event->key() == Qt::Key_Control || event->key() == Qt::Key_Shift)
            return;
        received << QString("%1 %2%3")
                        .arg(what, QKeySequence(event->key()).toString(),
                             event->isAutoRepeat() ? " repeat" : "");
    }
};

// The keyboard source's six signals, logged by their names.
class KbdSignalLog : public SignalLog
{
public:
    explicit KbdSignalLog(KvKbdButton *button)
        : SignalLog(button->group1PressAndHoldDelay(), button->group2PressAndHoldDelay())
    {
        watch(0, button, &KvKbdButton::group1Pressed, "group1Pressed");
        watch(0, button, &KvKbdButton::group1PressAndHold, "group1PressAndHold");
        watch(0, button, &KvKbdButton::group1Released, "group1Released");
        watch(1, button, &KvKbdButton::group2Pressed, "group2Pressed");
        watch(1, button, &KvKbdButton::group2PressAndHold, "group2PressAndHold");
        watch(1, button, &KvKbdButton::group2Released, "group2Released");
    }
};

// Sees every F1 to F3 event before the button source does, as the X server
// sent it: the tests wait for the last one and count the repeat pairs that
// Qt did not mark.
class KeyObserver : public QObject
{
public:
    KeyObserver() { QCoreApplication::instance()->installEventFilter(this); }
    ~KeyObserver() override { QCoreApplication::instance()->removeEventFilter(this); }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
            const auto *key = static_cast<QKeyEvent *>(event);
            if (key->key() == Qt::Key_F3 && event->type() == QEvent::KeyRelease)
                ++markers;
            if (!key->isAutoRepeat() && (key->key() == Qt::Key_F1 || key->key() == Qt::Key_F2)) {
                if (event->type() == QEvent::KeyPress && m_releaseSeen && key->timestamp() == m_releaseTime)
                    ++unmarkedPairs;
                m_releaseSeen = event->type() == QEvent::KeyRelease;
                m_releaseTime = key->timestamp();
            }
        }
        return QObject::eventFilter(watched, event);
    }

    int markers = 0;
    int unmarkedPairs = 0;

private:
    bool m_releaseSeen = false;
    ulong m_releaseTime = 0;
};

// Work on every processor and on the GUI thread, as a kiosk has it while it
// draws its screen.
class Load
{
public:
    Load()
    {
        const int threads = qMax(2, QThread::idealThreadCount());
        for (int i = 0; i < threads; ++i)
            m_threads.emplace_back([this] {
                while (!m_stop.load()) {
                }
            });
        m_gui.setInterval(0);
        QObject::connect(&m_gui, &QTimer::timeout, [] {
            QElapsedTimer busy;
            busy.start();
            while (busy.elapsed() < 20) {
            }
        });
        m_gui.start();
    }
    ~Load()
    {
        m_gui.stop();
        m_stop = true;
        for (std::thread &t : m_threads)
            t.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
    QTimer m_gui;
};

Qt::Key keyOf(const QString &name)
{
    return Qt::Key(QKeySequence(name)[0]);
}

} // namespace

class KbdButtonTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void keySequences_data();
    void keySequences();
    void delays_data();
    void delays();
    void destroyedSourceLetsKeysThrough();
    void heldKeyWithServerRepeat_data();
    void heldKeyWithServerRepeat();

private:
    std::unique_ptr<KeyWindow> m_window;
};

void KbdButtonTest::init()
{
    m_window = std::make_unique<KeyWindow>();
    m_window->resize(200, 200);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_window->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
}

void KbdButtonTest::cleanup()
{
    m_window.reset();
}

void KbdButtonTest::keySequences_data()
{
    // Steps: "press KEY" / "release KEY" (KEY as Qt writes it: F2, Ctrl+F2),
    // "repeat KEY MS" (auto-repeat until MS after the key went down),
    // "hold MS" (the key stays as it is for MS while the GUI thread does
    // nothing, so no timer can come between), "wait MS" (events go on),
    // "group2 off", "group2 on", "await SIGNAL". The hold delays are the
    // kiosk's: 2000 ms for F2, 200 ms for F1.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("expected");
    // What reached the window, each different event once.
    QTest::addColumn<QStringList>("reachedWindow");

    QTest::newRow("F2 held 3 s with auto-repeat")
        << QStringList{"press F2", "repeat F2 3000", "release F2"}
        << QStringList{"group1Pressed", "group1PressAndHold", "group1Released"}
        << QStringList{"press F2 repeat", "release F2 repeat"};
    QTest::newRow("F1 tapped")
        << QStringList{"press F1", "hold 100", "release F1", "wait 250"}
        << QStringList{"group2Pressed"} << QStringList{};
    QTest::newRow("F1 held past its delay")
        << QStringList{"press F1", "await group2PressAndHold", "release F1"}
        << QStringList{"group2Pressed", "group2PressAndHold", "group2Released"} << QStringList{};
    QTest::newRow("Ctrl+F2 acts as F2")
        << QStringList{"press Ctrl+F2", "release Ctrl+F2"} << QStringList{"group1Pressed"}
        << QStringList{};
    QTest::newRow("F1 while group 2 is off reaches the window")
        << QStringList{"group2 off", "press F1", "wait 250", "release F1", "press F2", "release F2"}
        << QStringList{"group1Pressed"} << QStringList{"press F1", "release F1"};
    QTest::newRow("group 2 off while F1 is held")
        << QStringList{"press F1", "group2 off", "wait 250", "release F1"}
        << QStringList{"group2Pressed"} << QStringList{"release F1"};
    QTest::newRow("F1 released after group 2 is on again")
        << QStringList{"group2 off", "press F1", "group2 on", "release F1"}
        << QStringList{"group2Released"} << QStringList{"press F1"};
    QTest::newRow("second press without a release starts the count again")
        << QStringList{"press F1", "hold 150", "press F1", "await group2PressAndHold", "release F1"}
        << QStringList{"group2Pressed", "group2Pressed", "group2PressAndHold", "group2Released"}
        << QStringList{};
    QTest::newRow("other keys are left alone")
        << QStringList{"press F3", "release F3", "press Space", "release Space"} << QStringList{}
        << QStringList{"press F3", "press Space", "release F3", "release Space"};
}

void KbdButtonTest::keySequences()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, reachedWindow);

    KvKbdButton button(2000, 200);
    KbdSignalLog log(&button);
    QHash<Qt::Key, qint64> pressedAt;

    for (const QString &step : steps) {
        const QStringList words = step.split(' ');
        const QString verb = words.first();
        if (verb == "press" || verb == "release") {
            const QKeySequence combination(words.at(1));
            const Qt::Key key = Qt::Key(combination[0] & ~Qt::KeyboardModifierMask);
            const auto modifiers = Qt::KeyboardModifiers(combination[0] & Qt::KeyboardModifierMask);
            if (verb == "press") {
                QTest::keyPress(m_window.get(), key, modifiers);
                pressedAt[key] = log.now();
            } else {
                QTest::keyRelease(m_window.get(), key, modifiers);
            }
        } else if (verb == "repeat") {
            const Qt::Key key = keyOf(words.at(1));
            const qint64 until = pressedAt.value(key) + words.at(2).toInt();
            while (log.now() < until) {
                QTest::simulateEvent(m_window.get(), false, key, Qt::NoModifier, QString(), true);
                QTest::simulateEvent(m_window.get(), true, key, Qt::NoModifier, QString(), true);
                QTest::qWait(33);
            }
        } else if (verb == "hold") {
            std::this_thread::sleep_for(std::chrono::milliseconds(words.at(1).toInt()));
        } else if (verb == "wait") {
            QTest::qWait(words.at(1).toInt());
        } else if (step == "group2 off" || step == "group2 on") {
            button.setGroup2Enabled(step == "group2 on");
        } else if (verb == "await") {
            QVERIFY(QTest::qWaitFor([&] { return log.names.contains(words.at(1)); }, 5000));
        } else {
            QFAIL(qPrintable("unknown step " + step));
        }
    }
    QCoreApplication::processEvents();
    QCOMPARE(log.names, expected);

    // Each press-and-hold comes its delay after the last press of its key.
    for (int i = 0; i < log.names.size(); ++i) {
        if (!log.names.at(i).endsWith("PressAndHold"))
            continue;
        const bool group1 = log.names.at(i).startsWith("group1");
        const qint64 held = log.times.at(i) - pressedAt.value(group1 ? Qt::Key_F2 : Qt::Key_F1);
        const int delay = group1 ? 2000 : 200;
        QVERIFY2(held >= delay * 90 / 100,
                 qPrintable(QString("%1 %2 ms after the press").arg(log.names.at(i)).arg(held)));
    }
    QVERIFY2(log.lateHolds.isEmpty(), qPrintable("later than twice the delay: " + log.lateHolds.join(' ')));

    QStringList reached = m_window->received;
    reached.sort();
    reached.removeDuplicates();
    reachedWindow.sort();
    QCOMPARE(reached, reachedWindow);
}

void KbdButtonTest::delays_data()
{
    QTest::addColumn<int>("given");
    QTest::addColumn<int>("effective");
    QTest::newRow("below the floor") << 50 << 100;
    QTest::newRow("zero") << 0 << 100;
    QTest::newRow("negative") << -1 << 100;
    QTest::newRow("voice search") << 200 << 200;
    QTest::newRow("emergency") << 2000 << 2000;
}

void KbdButtonTest::delays()
{
    QFETCH(int, given);
    QFETCH(int, effective);
    KvKbdButton button(given, given);
    QCOMPARE(button.group1PressAndHoldDelay(), effective);
    QCOMPARE(button.group2PressAndHoldDelay(), effective);
    QVERIFY(button.setProperty("group1PressAndHoldDelay", 5000));
    QVERIFY(button.setProperty("group2PressAndHoldDelay", 5000));
    QVERIFY(button.setProperty("group1PressAndHoldDelay", given));
    QVERIFY(button.setProperty("group2PressAndHoldDelay", given));
    QCOMPARE(button.property("group1PressAndHoldDelay").toInt(), effective);
    QCOMPARE(button.property("group2PressAndHoldDelay").toInt(), effective);

    // The floor is the delay the hold timer runs, not only what is read back.
    if (effective <= 200) {
        KbdSignalLog log(&button);
        QTest::keyPress(m_window.get(), Qt::Key_F1);
        const qint64 pressed = log.now();
        QVERIFY(QTest::qWaitFor([&] { return log.names.contains("group2PressAndHold"); }, 3000));
        const qint64 held = log.times.last() - pressed;
        QVERIFY2(held >= effective * 90 / 100,
                 qPrintable(QString("press-and-hold %1 ms after the press").arg(held)));
        QVERIFY2(log.lateHolds.isEmpty(), "press-and-hold later than twice the delay");
        QTest::keyRelease(m_window.get(), Qt::Key_F1);
    }
}

void KbdButtonTest::destroyedSourceLetsKeysThrough()
{
    auto button = std::make_unique<KvKbdButton>(2000, 200);
    QTest::keyClick(m_window.get(), Qt::Key_F2);
    QVERIFY(m_window->received.isEmpty());
    button.reset();
    QTest::keyClick(m_window.get(), Qt::Key_F2);
    QCOMPARE(m_window->received, (QStringList{"press F2", "release F2"}));
}

// Real key events from the X server with its key repeat on, while the
// machine and the GUI thread are busy: the server repeats a held key as
// release and press pairs, and Qt cannot mark a pair whose press comes in a
// later batch. However the pairs fall, a hold is one press, one
// press-and-hold after the delay and one release when the key is let go.
void KbdButtonTest::heldKeyWithServerRepeat_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("holdMs");
    QTest::newRow("F2 held past the emergency delay") << "F2" << 3500;
    QTest::newRow("F1 held past the voice-search delay") << "F1" << 3000;
}

void KbdButtonTest::heldKeyWithServerRepeat()
{
    QFETCH(QString, key);
    QFETCH(int, holdMs);
    QVERIFY2(ServerKeyboard::repeatOn(), "the X server's key repeat is not on");
    KvKbdButton button(2000, 200);
    const QString group = key == "F2" ? "group1" : "group2";
    const int delay = key == "F2" ? 2000 : 200;
    KeyObserver observer;
    int unmarkedPairs = 0;

    const int holds = 3;
    for (int i = 0; i < holds; ++i) {
        KbdSignalLog log(&button);
        {
            Load load;
            const qint64 start = log.now(); // before the key goes down
            QVERIFY(xdotool({"keydown", key}));
            QTest::qWait(int(qMax<qint64>(0, start + holdMs - log.now())));
            QVERIFY(xdotool({"keyup", key}));
            // The server sends events in order: once F3 is in, every event
            // of the hold has been handled.
            const int markers = observer.markers;
            QVERIFY(xdotool({"key", "F3"}));
            QVERIFY2(QTest::qWaitFor([&] { return observer.markers > markers; }, 30000),
                     "the key events did not reach the window");
            const int hold = log.names.indexOf(group + "PressAndHold");
            if (hold >= 0)
                QVERIFY2(log.times.at(hold) - start >= delay * 90 / 100,
                         qPrintable(QString("press-and-hold %1 ms after the key went down")
                                        .arg(log.times.at(hold) - start)));
        }
        const QStringList expected{group + "Pressed", group + "PressAndHold", group + "Released"};
        QVERIFY2(log.names == expected,
                 qPrintable(QString("hold %1: %2 (%3 repeat pairs that Qt did not mark)")
                                .arg(i)
                                .arg(log.names.join(' '))
                                .arg(observer.unmarkedPairs)));
        QVERIFY2(log.lateHolds.isEmpty(), "press-and-hold later than twice the delay");
        unmarkedPairs += observer.unmarkedPairs;
        observer.unmarkedPairs = 0;
    }
    qDebug() << "repeat pairs that Qt did not mark:" << unmarkedPairs;
    // Neither the window nor anything else in it sees the key let go early.
    QVERIFY(!m_window->received.contains("release " + key));
}

QTEST_MAIN(KbdButtonTest)
#include "tst_kbdbutton.moc"
