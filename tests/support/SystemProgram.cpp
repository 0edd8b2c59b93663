/*
 * Starts a program and, when it fails, builds a message that tells a program missing from PATH
 * apart from one that was found but did not start.
 */
#include "SystemProgram.h"

#include <QStandardPaths>

QString startSystemProgram(QProcess &process, const QString &program, const QStringList &arguments)
{
    process.start(program, arguments);
    if (process.waitForStarted(60000))
        return QString();
    const bool found = program.contains(QLatin1Char('/')) || !QStandardPaths::findExecutable(program).isEmpty();
    const QString reason = found ? process.errorString()
                                 : QStringLiteral("not found on PATH (is its package in scripts/setup?)");
    return QStringLiteral("%1 could not be started: %2").arg(program, reason);
}
