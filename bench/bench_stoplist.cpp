// How long the transit client takes over the stop-list reply of a big city
// (3000 stops, 6000 platforms), and how long the window then goes without a
// frame while an animation runs. The reply is handed to the client's reply
// handler as the network would, so the figure is parsing plus the search.
#include "ConfigValues.h"
#include "HealthLog.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

// Builds {"data":[…]} with two platforms per stop whose ids run 10000+2s+p, so they are unique and
// consecutive: stop 0 has 10000 and 10001, stop 2999 has 15998 and 15999.
static QString bigCityStopList(int stops)
{
    QJsonArray data;
    for (int s = 0; s < stops; ++s) {
        QJsonArray platforms;
        for (int p = 0; p < 2; ++p) {
            platforms.append(QJsonObject{{"id", 10000 + 2 * s + p},
                                         {"lat", 55.0 + s * 1e-4},
                                         {"lng", 37.0 + p * 1e-4},
                                         {"title", QStringLiteral("Platform %1").arg(p)}});
        }
        data.append(QJsonObject{{"id", s}, {"title", QStringLiteral("Ostanovka %1").arg(s)},
                                {"platforms", platforms}});
    }
    return QString::fromUtf8(QJsonDocument(QJsonObject{{"data", data}}).toJson(QJsonDocument::Compact));
}

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    const int stops = 3000, runs = 20;
    const QString body = bigCityStopList(stops);
    // 10000 + 5999 = 15999, the second platform of the last stop.
    const int lastPlatform = 10000 + 2 * stops - 1; // the worst case: found last

    QQmlEngine engine;
    HealthLog health;
    // The parentheses make the engine read the built-in text as an object expression rather than a
    // block.
    QJSValue config = engine.evaluate("(" + QString::fromLatin1(ConfigValues::builtInText) + ")");
    // The client's own discovery requests go nowhere: port 1 refuses at once.
    config.setProperty("transitServiceHost", "127.0.0.1:1");
    engine.globalObject().setProperty("config", config);
    engine.rootContext()->setContextProperty("stateNotifier", &health);
    QQmlComponent component(&engine);
    // A window holding the client and a forever-rotating rectangle, so frames keep being requested
    // and any stall shows up as a gap.
    component.setData(QStringLiteral(
        "import QtQuick 2.8\nimport QtQuick.Window 2.2\nimport \"file://" KIOSK_QML_DIR "\"\n"
        "Window { visible: true; width: 200; height: 200\n"
        "  property alias client: client\n"
        "  BusStopInfoDvkModel { id: client }\n"
        "  Rectangle { width: 50; height: 50; color: 'red'\n"
        "    RotationAnimation on rotation { from: 0; to: 360; duration: 1000; loops: Animation.Infinite } } }")
        .toUtf8(), QUrl("file:///bench.qml"));
    QObject *root = component.create();
    if (!root) {
        fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    auto *window = qobject_cast<QQuickWindow *>(root);
    QObject *client = root->property("client").value<QObject *>();
    // Set before any reply, so each handled reply searches for the last platform.
    client->setProperty("platformId", lastPlatform);

    QElapsedTimer sinceFrame;
    qint64 longestGap = 0;
    bool measuring = false;
    // Direct connection, so the gap is taken when the swap happens; the timer restarts on every
    // frame, but only gaps during the runs are kept.
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] {
        if (measuring)
            longestGap = std::max(longestGap, sinceFrame.elapsed());
        sinceFrame.restart();
    }, Qt::DirectConnection);

    std::vector<double> times;
    // The one-second delay lets the window show and the animation start before measuring.
    QTimer::singleShot(1000, [&] {
        measuring = true;
        for (int run = 0; run < runs; ++run) {
            QElapsedTimer clock;
            clock.start();
            // Same-thread invocation runs the handler synchronously, so the elapsed time covers
            // parsing and the search.
            QMetaObject::invokeMethod(client, "handleBusStopInfo", Q_ARG(QVariant, 200),
                                      Q_ARG(QVariant, body));
            times.push_back(clock.nsecsElapsed() / 1e6);
            // Let frames through between replies, as the 10 s timer does.
            QElapsedTimer pause;
            pause.start();
            // Pumps events for 50 ms between replies so frames can be drawn.
            while (pause.elapsed() < 50)
                app.processEvents(QEventLoop::AllEvents, 10);
        }
        measuring = false;
        app.quit();
    });
    app.exec();

    std::sort(times.begin(), times.end());
    // With 20 runs, times[10] is the median; the size is the UTF-8 byte count in millions.
    printf("stop list of %d stops (%d platforms, %.1f MB): median %.1f ms, min %.1f ms, max %.1f ms over %d replies\n",
           stops, 2 * stops, body.toUtf8().size() / 1e6, times[times.size() / 2], times.front(),
           times.back(), runs);
    printf("found: %s; longest time between two frames meanwhile: %lld ms\n",
           qPrintable(client->property("busStopName").toString()), longestGap);
    delete root;
    return 0;
}
