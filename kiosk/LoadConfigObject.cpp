#include "LoadConfigObject.h"

#include "platform/RegularFile.h"

#include <QDebug>
#include <QFileInfo>
#include <QJSEngine>

namespace {

// A deployment's configuration or schedule is a few kilobytes; anything
// far beyond that is no such file, and reading it would cost the start.
const qint64 kLargestFile = 1024 * 1024;

QJSValue evaluateExpression(QJSEngine &engine, const QString &text)
{
    // The line break keeps a trailing line comment from swallowing the
    // closing parenthesis.
    return engine.evaluate(QLatin1Char('(') + text + QLatin1String("\n)"), QString(), 1);
}

} // namespace

QJSValue loadConfigObject(QJSEngine &engine, const QString &fileName, const QString &defaultText)
{
    QJSValue result = evaluateExpression(engine, defaultText);

    // A missing file is the usual case and says nothing; what stands at the
    // name without being a small regular file (a FIFO, a device, a link, a
    // file of hundreds of megabytes) counts as missing, and says so once.
    QByteArray bytes;
    QString why;
    if (!RegularFile::readAll(fileName, kLargestFile, &bytes, &why)) {
        if (QFileInfo(fileName).exists() || QFileInfo(fileName).isSymLink())
            qDebug().noquote() << "Not loaded:" << fileName + ":" << why;
        return result;
    }

    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);

    const QJSValue value = evaluateExpression(engine, QString::fromUtf8(bytes));
    if (value.isObject() && !value.isError())
        result = value;
    return result;
}
