/*
 * Records each signal's name and elapsed time; a press restarts its button's single-shot timer,
 * and a press-and-hold that comes once that timer has stopped is also listed as late.
 */
#include "SignalLog.h"

#include <QtTest>

SignalLog::SignalLog(int hold1Ms, int hold2Ms)
{
    m_clock.start();
    for (QTimer &late : m_late) {
        late.setSingleShot(true);
        // A precise timer keeps millisecond accuracy, so the late bound is not stretched by a
        // coarse timer's slack.
        late.setTimerType(Qt::PreciseTimer);
    }
    m_late[0].setInterval(2 * hold1Ms);
    m_late[1].setInterval(2 * hold2Ms);
}

void SignalLog::record(int button, const QString &name)
{
    QTimer &late = m_late[button];
    if (name.endsWith(QLatin1String("Pressed")))
        late.start();
    else if (name.endsWith(QLatin1String("PressAndHold")) && !late.isActive())
        lateHolds << name;
    names << name;
    times << m_clock.elapsed();
}

qint64 SignalLog::timeOf(const QString &name) const
{
    const int i = names.lastIndexOf(name);
    return i < 0 ? -1 : times.at(i);
}

bool SignalLog::waitFor(const QString &name, int timeoutMs)
{
    return QTest::qWaitFor([&] { return names.contains(name); }, timeoutMs);
}
