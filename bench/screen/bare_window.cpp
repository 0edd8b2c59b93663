// The bare window the kiosk's screen is measured against: the kiosk's own
// start-up calls (heap arenas, attributes, names, the web engine set up
// before the QML engine) and one QML file of the kiosk's size and split, a
// clock and five rows over a web view with a map. Nothing else: no health
// record, no buttons, no SIP stack, no transit client.
//
// Usage: bare_window MAP_HOST [slide]
//   MAP_HOST  host:port of the test bed's map stand-in, whose loader and
//             Leaflet draw the map page
//   slide     one name slides 30 px a second (a plain NumberAnimation on x)

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QtWebEngine>

#include <cstdio>
#include <malloc.h>

int main(int argc, char *argv[])
{
    mallopt(M_ARENA_MAX, 2);
    // The kiosk's render loop, so the sliding name is drawn at the display's
    // rate: the threaded loop on a display without vertical sync draws as
    // many frames as the machine can.
    if (qEnvironmentVariableIsEmpty("QSG_RENDER_LOOP"))
        qputenv("QSG_RENDER_LOOP", "basic");
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setApplicationName(QStringLiteral("BareWindow"));
    QCoreApplication::setOrganizationName(QStringLiteral("Kestrova-Orq"));

    QGuiApplication app(argc, argv);
    QtWebEngine::initialize();
    QQmlApplicationEngine engine;
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: bare_window MAP_HOST [slide]\n");
        return 2;
    }
    engine.rootContext()->setContextProperty(QStringLiteral("mapHost"), args.at(1));
    engine.rootContext()->setContextProperty(QStringLiteral("slide"),
                                             args.size() > 2 && args.at(2) == QLatin1String("slide"));
    engine.load(QUrl(QStringLiteral("qrc:/bench/screen/BareWindow.qml")));
    if (engine.rootObjects().isEmpty())
        return 1;
    return app.exec();
}
