#pragma once
// Every signal of a button source in the order it came, with the time since
// the log was made. Each press also starts a reference timer of twice the
// button's hold delay: a press-and-hold that comes after it is late, whatever
// the machine's load (both timers run on the test's thread, so their order is
// kept).

#include <QElapsedTimer>
#include <QObject>
#include <QStringList>
#include <QTimer>

class SignalLog : public QObject
{
public:
    // The hold delays of button 1 and button 2.
    SignalLog(int hold1Ms, int hold2Ms);

    // Logs each emission of the signal under `name`, as one of the button's
    // (0 for button 1, 1 for button 2). Names end in "Pressed",
    // "PressAndHold" or "Released".
    template <typename Sender, typename Signal>
    void watch(int button, const Sender *sender, Signal signal, const char *name)
    {
        connect(sender, signal, this, [this, button, name] { record(button, QString::fromLatin1(name)); });
    }

    void record(int button, const QString &name);
    // When the last signal of that name came, -1 when none did.
    qint64 timeOf(const QString &name) const;
    bool waitFor(const QString &name, int timeoutMs = 3000);
    qint64 now() const { return m_clock.elapsed(); }

    QStringList names;
    QList<qint64> times;
    QStringList lateHolds; // press-and-holds that came after twice their delay

private:
    QElapsedTimer m_clock;
    QTimer m_late[2];
};
