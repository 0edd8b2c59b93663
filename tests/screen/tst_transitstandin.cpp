// The transit service client, from the kiosk's own resources, against the
// transit stand-in over real sockets, as a kiosk on a mobile link meets a
// service that stalls or floods: requests that hang are given up and later
// ones reach the service again; a reply of any size is not taken.

#include <QFile>
#include <QGuiApplication>
#include <QJSEngine>
#include <QJsonArray>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QtTest>

#include "ConsoleLog.h"
#include "HealthLog.h"
#include "StandInProcess.h"
#include "platform/AbortingNetworkAccess.h"

#include <memory>

namespace {

const QString kKey = QStringLiteral("0123456789abcdef0123456789abcdef");
// The hub of the stand-in's city, served by eight routes.
const int kPlatform = 1000;
const QString kForecastPath = QStringLiteral("/forecast/platform/id/%1").arg(kPlatform);
const QString kGivenUp = QStringLiteral("getArrivalForecast() response code 0");
const qint64 kHugeSize = 200 * 1024 * 1024;

// A figure of this process from /proc/self/status, in bytes.
qint64 memoryFigure(const QByteArray &name)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(name + ':'))
            return line.mid(name.size() + 1).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

} // namespace

class TransitStandInTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void hugeReply_data();
    void hugeReply();
    void stalledService_data();
    void stalledService();

private:
    int forecastRequests();
    int givenUpLines() const { return m_log.count(kGivenUp); }
    QVariantList healthSince(int from) const { return m_health.busServiceWrites().mid(from); }

    std::unique_ptr<StandInProcess> m_transit;
    ConsoleLog m_log;
    HealthLog m_health;
    AbortingNetworkAccessFactory m_networkAccess;
    QQmlEngine m_engine;
    std::unique_ptr<QObject> m_client;
    std::unique_ptr<QSignalSpy> m_arrivals;
};

void TransitStandInTest::initTestCase()
{
    m_log.listen();
    // The kiosk's own network for its engine.
    m_engine.setNetworkAccessManagerFactory(&m_networkAccess);
    m_transit = std::make_unique<StandInProcess>(QStringLiteral("transit_service.py"),
                                                 QStringList{QStringLiteral("--key"), kKey});
    QVERIFY(m_transit->isRunning());
    QJSValue config = m_engine.newObject();
    config.setProperty(QStringLiteral("transitServiceHost"), m_transit->host());
    config.setProperty(QStringLiteral("transitServiceKey"), kKey);
    config.setProperty(QStringLiteral("maxVehiclesPerRoute"), 2);
    m_engine.globalObject().setProperty(QStringLiteral("config"), config);
    m_engine.rootContext()->setContextProperty(QStringLiteral("stateNotifier"), &m_health);
}

// A client that has found the hub and had its first forecast, polling once
// a second and giving a request up after 1.5 s: the proportions of the
// kiosk's own 10 s and 10 s, in a tenth of the time.
void TransitStandInTest::init()
{
    QVERIFY(m_transit->control({{"mode", "ok"}}));
    QQmlComponent component(&m_engine);
    component.setData("import QtQuick 2.8\nimport \"qrc:/\"\nBusStopInfoDvkModel { requestTimeout: 1500 }\n",
                      QUrl(QStringLiteral("qrc:/tst_transitstandin.qml")));
    m_client.reset(component.create());
    QVERIFY2(m_client, qPrintable(component.errorString()));
    QObject *timer = m_client->findChild<QObject *>(QStringLiteral("forecastUpdateTimer"));
    QVERIFY(timer);
    timer->setProperty("interval", 1000);
    m_arrivals = std::make_unique<QSignalSpy>(m_client.get(), SIGNAL(busStopArrivalsReceived()));
    m_client->setProperty("platformId", kPlatform);
    QTRY_VERIFY_WITH_TIMEOUT(m_arrivals->count() > 0, 60000);
}

void TransitStandInTest::cleanup()
{
    m_arrivals.reset();
    m_client.reset();
}

int TransitStandInTest::forecastRequests()
{
    int count = 0;
    for (const QJsonValue &entry : m_transit->log()) {
        if (entry.toObject().value(QStringLiteral("path")).toString() == kForecastPath)
            ++count;
    }
    return count;
}

void TransitStandInTest::hugeReply_data()
{
    QTest::addColumn<bool>("chunked");
    QTest::newRow("with its length") << false;
    QTest::newRow("without a length") << true;
}

// A forecast of 200 MB, valid JSON, is given up as a request without an
// answer, and the client never holds it whole.
void TransitStandInTest::hugeReply()
{
    QFETCH(bool, chunked);
    const qint64 residentBefore = memoryFigure("VmRSS");
    const int written = m_health.busServiceWrites().size();
    const int lines = givenUpLines();
    QVERIFY(m_transit->control({{"mode", "hugebody"}, {"for", QJsonArray{"forecast"}},
                                {"size", kHugeSize}, {"chunked", chunked}}));
    QTRY_VERIFY_WITH_TIMEOUT(healthSince(written).contains(-1), 60000);
    QVERIFY(givenUpLines() > lines);

    // The next request would start another huge reply: none is sent. On
    // loopback the stand-in may well get all of this one out (Qt's network
    // thread reads on while data keeps coming), but the screen's thread
    // gives it up, and nothing keeps it.
    QObject *timer = m_client->findChild<QObject *>(QStringLiteral("forecastUpdateTimer"));
    QVERIFY(QMetaObject::invokeMethod(timer, "stop"));
    QTRY_VERIFY_WITH_TIMEOUT(m_transit->state().value(QStringLiteral("huge")).toObject()
                                 .value(QStringLiteral("ended")).toBool(), 30000);
    const qint64 grown = memoryFigure("VmHWM") - residentBefore;
    QVERIFY2(grown < 256 * 1024 * 1024, qPrintable(QStringLiteral("grew by %1 bytes").arg(grown)));
    QVERIFY(m_transit->control({{"mode", "ok"}}));
}

void TransitStandInTest::stalledService_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("never answered") << QStringLiteral("noanswer");
    QTest::newRow("a byte a second") << QStringLiteral("trickle");
}

// Requests that the service holds are given up one by one, each as a
// request without an answer, so later ones still reach the service (where
// held ones would take every connection Qt opens to one host, six); once it
// answers again, forecasts come as before.
void TransitStandInTest::stalledService()
{
    QFETCH(QString, mode);
    QVERIFY(m_transit->control({{"mode", mode}, {"for", QJsonArray{"forecast"}}}));
    const int written = m_health.busServiceWrites().size();
    const int lines = givenUpLines();
    const int sent = forecastRequests();
    QTRY_VERIFY_WITH_TIMEOUT(forecastRequests() >= sent + 9, 60000);
    QVERIFY(healthSince(written).contains(-1));
    QVERIFY(givenUpLines() > lines);

    QVERIFY(m_transit->control({{"mode", "ok"}}));
    m_arrivals->clear();
    QTRY_VERIFY_WITH_TIMEOUT(m_arrivals->count() > 0, 30000);
    QCOMPARE(m_health.busServiceWrites().last().toInt(), 1);
}

QTEST_MAIN(TransitStandInTest)
#include "tst_transitstandin.moc"
