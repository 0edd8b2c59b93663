#pragma once

// The desktop's side of the tray tests: a notification area of the archive's
// own (trayer) and real mouse input (xdotool) on the test's X server.
#include "SystemProgram.h"
#include "Xdotool.h"

#include <QDebug>

#include <QDeadlineTimer>
#include <QProcess>
#include <QStringList>
#include <QTest>

#include <functional>

// A panel along the top edge with the icons on its right.
inline bool startTrayHost(QProcess &host)
{
    const QString failed = startSystemProgram(
        host, QStringLiteral("trayer"),
        {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"), QStringLiteral("right"),
         QStringLiteral("--widthtype"), QStringLiteral("request"), QStringLiteral("--height"), QStringLiteral("24")});
    if (!failed.isEmpty())
        qWarning().noquote() << failed;
    return failed.isEmpty();
}

// A left double-click on the window (an X window id) at x, y, repeated until
// `done` holds or the deadline has passed. Two clicks further apart than the
// double-click time (a slow moment of a loaded machine) are two single
// clicks, which do nothing: the user tries again.
inline bool doubleClickUntil(unsigned long window, int x, int y, const std::function<bool()> &done, int deadlineMs)
{
    const QDeadlineTimer deadline(deadlineMs);
    do {
        if (!xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), QString::number(window),
                      QString::number(x), QString::number(y), QStringLiteral("click"), QStringLiteral("--repeat"),
                      QStringLiteral("2"), QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")}))
            return false;
        if (QTest::qWaitFor(done, 10000))
            return true;
    } while (!deadline.hasExpired());
    return false;
}
