#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Keeps every message of the process's log (console.log of the QML files
// included) for the Quick Tests to look at, and passes each one on to the
// handler that was installed before, so the test's output still shows it.
// One instance at a time; the media back end logs from threads of its own.
class ConsoleLog : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QStringList lines READ lines)

public:
    ConsoleLog() { s_instance = this; }

    // The test library installs its own handler when it starts logging a
    // test file, after the engine has been made: a test listens from its
    // initTestCase on.
    Q_INVOKABLE void listen()
    {
        const QtMessageHandler current = qInstallMessageHandler(&ConsoleLog::handle);
        if (current != &ConsoleLog::handle)
            s_previous = current;
    }
    // The test library puts its own handler back when it stops logging;
    // only a handler that is still this one is replaced.
    ~ConsoleLog() override
    {
        const QtMessageHandler current = qInstallMessageHandler(s_previous);
        if (current != &ConsoleLog::handle)
            qInstallMessageHandler(current);
        s_instance = nullptr;
    }

    QStringList lines() const
    {
        QMutexLocker lock(&m_mutex);
        return m_lines;
    }
    Q_INVOKABLE int count(const QString &line) const { return lines().count(line); }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (s_instance) {
            QMutexLocker lock(&s_instance->m_mutex);
            s_instance->m_lines.append(message);
        }
        if (s_previous)
            s_previous(type, context, message);
    }

    mutable QMutex m_mutex;
    QStringList m_lines;
    static inline ConsoleLog *s_instance = nullptr;
    static inline QtMessageHandler s_previous = nullptr;
};
