/*
 * Builds the current directory's fully encoded file URL and adds a trailing slash when it lacks
 * one.
 */
#include "CurrentDirectoryUrl.h"

#include <QDir>
#include <QUrl>

QString currentDirectoryUrl()
{
    QString url = QUrl::fromLocalFile(QDir::currentPath()).toString(QUrl::FullyEncoded);
    if (!url.endsWith(QLatin1Char('/')))
        url += QLatin1Char('/');
    return url;
}
