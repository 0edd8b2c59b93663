#include <QJSEngine>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest>

// The screen's files read the configuration as the global `config`; each
// test case fills it with the keys it needs before creating a component.
class Setup : public QObject
{
    Q_OBJECT

public slots:
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        engine->globalObject().setProperty(QStringLiteral("config"), engine->newObject());
        // The kiosk's current directory, as the program publishes it.
        engine->rootContext()->setContextProperty(QStringLiteral("currentDirectoryUrl"),
                                                  QStringLiteral("file:///srv/stop%20kiosk/"));
    }
};

QUICK_TEST_MAIN_WITH_SETUP(board, Setup)
#include "tst_board.moc"
