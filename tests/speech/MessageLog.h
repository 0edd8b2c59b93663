#pragma once

// The debug output of the code under test, kept for the test to read (and
// still printed).

#include <QMutex>
#include <QStringList>
#include <QtGlobal>

namespace MessageLog {

inline QMutex &lock()
{
    static QMutex mutex;
    return mutex;
}

inline QStringList &lines()
{
    static QStringList all;
    return all;
}

inline QtMessageHandler &previous()
{
    static QtMessageHandler handler = nullptr;
    return handler;
}

inline void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    {
        QMutexLocker guard(&lock());
        lines().append(message);
    }
    if (previous())
        previous()(type, context, message);
}

inline void install()
{
    previous() = qInstallMessageHandler(handler);
}

inline void clear()
{
    QMutexLocker guard(&lock());
    lines().clear();
}

inline QStringList all()
{
    QMutexLocker guard(&lock());
    return lines();
}

// Lines that start with `prefix`.
inline QStringList starting(const QString &prefix)
{
    QStringList found;
    for (const QString &line : all())
        if (line.startsWith(prefix))
            found.append(line);
    return found;
}

} // namespace MessageLog
