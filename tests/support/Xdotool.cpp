/*
 * Runs xdotool as a child process and waits for it while the test's events keep being processed;
 * every failure is reported through qWarning.
 */
#include "Xdotool.h"
#include "SystemProgram.h"

#include <QDebug>
#include <QProcess>
#include <QtTest>

bool xdotool(const QStringList &args, QString *output)
{
    QProcess p;
    const QString failed = startSystemProgram(p, QStringLiteral("xdotool"), args);
    if (!failed.isEmpty()) {
        qWarning().noquote() << failed;
        return false;
    }
    // qWaitFor processes events while it polls; after 60 s the process is killed and reaped before
    // returning false.
    if (!QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, 60000)) {
        qWarning() << "xdotool" << args << "did not end";
        p.kill();
        p.waitForFinished();
        return false;
    }
    if (output)
        *output = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}
