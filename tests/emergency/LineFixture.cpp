#include "LineFixture.h"

#include "ConfigValues.h"
#include "LoadConfigObject.h"

#include <QCoreApplication>
#include <QKeyEvent>

#include <cstdio>
#include <mutex>

LineSettings LineSettings::load()
{
    QJSEngine engine;
    const QJSValue config = loadConfigObject(engine, QStringLiteral(PAVILO_TEST_CONFIG), QStringLiteral("{}"));
    LineSettings s;
    s.user = ConfigValues::text(config, QStringLiteral("sipUser"));
    s.password = ConfigValues::text(config, QStringLiteral("sipPass"));
    s.registrar = ConfigValues::text(config, QStringLiteral("sipRegistrar"));
    s.number = ConfigValues::text(config, QStringLiteral("callNumber"));
    return s;
}

namespace {
// A lock of the standard library: the thread checker sees what it orders.
std::mutex logLock;
QStringList logLines;

void collect(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // Printed from a text of its own: once the line is in the log, the test's
    // thread may clear the log at any time.
    const QByteArray text = message.toLocal8Bit();
    {
        std::lock_guard<std::mutex> lock(logLock);
        if (type == QtDebugMsg)
            logLines.append(message);
    }
    std::fprintf(stderr, "%s\n", text.constData());
}
}

void DebugLog::install()
{
    qInstallMessageHandler(collect);
}

void DebugLog::clear()
{
    std::lock_guard<std::mutex> lock(logLock);
    logLines.clear();
}

QStringList DebugLog::lines()
{
    // A list of its own, not one sharing its block with the log that the
    // SIP stack's thread goes on appending to.
    std::lock_guard<std::mutex> lock(logLock);
    QStringList copy;
    copy.reserve(logLines.size());
    for (const QString &line : logLines)
        copy.append(line);
    return copy;
}

int DebugLog::count(const QString &text)
{
    int n = 0;
    for (const QString &line : lines())
        if (line.contains(text))
            ++n;
    return n;
}

namespace Keys {
namespace {
QObject target; // any object: the keyboard source watches the whole application
void send(QEvent::Type type, Qt::Key key)
{
    QKeyEvent event(type, key, Qt::NoModifier);
    QCoreApplication::sendEvent(&target, &event);
}
}
void press(Qt::Key key)
{
    send(QEvent::KeyPress, key);
}
void release(Qt::Key key)
{
    send(QEvent::KeyRelease, key);
}
}
