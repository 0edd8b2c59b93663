#pragma once
// What the emergency-line tests share: the test's own settings, a record of
// the kiosk's debug output, and the keyboard emergency and voice-search keys.

#include <QJSEngine>
#include <QObject>
#include <QString>
#include <QStringList>

struct LineSettings
{
    QString user, password, registrar, number;
    static LineSettings load(); // from the test's Pavilo.json, read as the kiosk reads it
};

// Collects every debug message of the process (from any thread).
class DebugLog
{
public:
    static void install();
    static void clear();
    static QStringList lines();
    static int count(const QString &text); // lines containing text
};

// Presses and releases F2 (emergency) and F1 (voice search) as key events
// that travel through the application, where the keyboard source filters them.
namespace Keys {
void press(Qt::Key key);
void release(Qt::Key key);
}
