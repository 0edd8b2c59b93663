#pragma once

#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QString>

// The processes that run `program` (a canonical path) now; zombies, which
// have no program file any more, are not among them.
inline QList<qint64> processesRunning(const QString &program)
{
    QList<qint64> found;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (number && QFileInfo(QStringLiteral("/proc/%1/exe").arg(entry)).symLinkTarget() == program)
            found << pid;
    }
    return found;
}
