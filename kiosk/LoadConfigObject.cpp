#include "LoadConfigObject.h"

#include <QFile>
#include <QJSEngine>

namespace {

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

    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return result;

    QByteArray bytes = file.readAll();
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);

    const QJSValue value = evaluateExpression(engine, QString::fromUtf8(bytes));
    if (value.isObject() && !value.isError())
        result = value;

    file.close();
    return result;
}
