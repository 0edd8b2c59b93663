#pragma once
// Programs of the system that tests start (desktop-file-validate, gio,
// xdotool, trayer, setpriv...): a program that cannot be started is named,
// so that a missing package reads as one and not as a time-out.

#include <QProcess>
#include <QString>
#include <QStringList>

// Starts the program and waits until it runs (60 s at most, for a loaded
// machine). Empty when it started; otherwise the reason, naming the program
// and what the system said, for the test's failure message.
QString startSystemProgram(QProcess &process, const QString &program, const QStringList &arguments);
