#include "CannedNetwork.h"
#include "ConsoleLog.h"

#include <QJSEngine>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest>

// The screen's files read the configuration as the global `config`; each
// test case fills it with the keys it needs before creating a component.
// Nothing leaves the test: the engine's network records what is asked for
// and answers nothing. The board's log lines are kept for the tests.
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
        engine->setNetworkAccessManagerFactory(&m_factory);
        engine->rootContext()->setContextProperty(QStringLiteral("network"), &m_network);
        engine->rootContext()->setContextProperty(QStringLiteral("consoleLog"), &m_log);
    }

private:
    ConsoleLog m_log;
    CannedNetwork m_network;
    CannedNetworkFactory m_factory{&m_network};
};

QUICK_TEST_MAIN_WITH_SETUP(board, Setup)
#include "tst_board.moc"
