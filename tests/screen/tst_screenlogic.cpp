// Qt Quick Test of the screen's logic. The QML files come straight from the
// kiosk's source folder; the engine gets the kiosk's built-in configuration
// as `config`, a recording state notifier, a network of canned replies and
// the log of the process.
#include "CannedNetwork.h"
#include "ConfigValues.h"
#include "ConsoleLog.h"
#include "HealthLog.h"

#include <QJSEngine>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest>

class Setup : public QObject
{
    Q_OBJECT

public slots:
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        engine->setNetworkAccessManagerFactory(&m_factory);
        QJSValue config = engine->evaluate(
            QLatin1Char('(') + QString::fromLatin1(ConfigValues::builtInText) + QLatin1Char(')'));
        config.setProperty(QStringLiteral("transitServiceHost"), QStringLiteral("transit.test"));
        config.setProperty(QStringLiteral("transitServiceKey"),
                           QStringLiteral("0123456789abcdef0123456789abcdef"));
        engine->globalObject().setProperty(QStringLiteral("config"), config);
        engine->rootContext()->setContextProperty(QStringLiteral("stateNotifier"), &m_health);
        engine->rootContext()->setContextProperty(QStringLiteral("network"), &m_network);
        engine->rootContext()->setContextProperty(QStringLiteral("consoleLog"), &m_log);
    }

private:
    ConsoleLog m_log;
    HealthLog m_health;
    CannedNetwork m_network;
    CannedNetworkFactory m_factory{&m_network};
};

QUICK_TEST_MAIN_WITH_SETUP(screenlogic, Setup)

#include "tst_screenlogic.moc"
