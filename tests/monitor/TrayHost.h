#pragma once

// The desktop's side of the tray tests: a notification area of the archive's
// own (trayer) and real mouse input (xdotool) on the test's X server.
#include "Xdotool.h"

#include <QProcess>
#include <QStringList>

// A panel along the top edge with the icons on its right.
inline bool startTrayHost(QProcess &host)
{
    host.start(QStringLiteral("trayer"),
               {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"), QStringLiteral("right"),
                QStringLiteral("--widthtype"), QStringLiteral("request"), QStringLiteral("--height"),
                QStringLiteral("24")});
    return host.waitForStarted(60000);
}
