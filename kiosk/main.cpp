// Pavilo: the stop kiosk's screen, its buttons, its emergency line and its
// voice search. main builds every part in one straight sequence; when the
// event loop returns, the screen goes first and then the automatic objects
// below, in reverse order.

#include "ConfigValues.h"
#include "CurrentDirectoryUrl.h"
#include "KvGPIButton.h"
#include "KvKbdButton.h"
#include "KvBusStopStateNotifier.h"
#include "KvEmergencyCaller.h"
#include "KvSpeechButton.h"
#include "MediaBackendStart.h"
#include "LoadConfigObject.h"
#include "platform/AbortingNetworkAccess.h"
#include "platform/WindowPlacement.h"

#include <QGuiApplication>
#include <QJSValue>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QTimer>
#include <QWindow>
#include <QtWebEngine>

#include <malloc.h>

namespace {

// Keeps the screen above any window that opens over it (a system dialog, a
// stray notification), for stops configured with stayOnTop 2.
void keepWindowOnTop()
{
    const QWindowList windows = QGuiApplication::topLevelWindows();
    if (windows.isEmpty())
        return;
    WindowPlacement::setTopMost(windows.first()->winId());
}

void startKeepOnTopTimer(QGuiApplication &app)
{
    auto *timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, timer, &keepWindowOnTop, Qt::DirectConnection);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, timer, &QObject::deleteLater);
    timer->start(1000);
}

} // namespace

int main(int argc, char *argv[])
{
    // Every advertisement clip decodes on threads of its own, and glibc gives
    // such threads heaps of their own that keep what is freed in them: a
    // kiosk that plays clips all day would sit on tens of megabytes that no
    // one uses. Two heaps serve the few threads that allocate much.
    mallopt(M_ARENA_MAX, 2);

    // The media back end sets itself up beside everything up to the voice
    // search, its first user.
    MediaBackendStart mediaBackendStart;

    // The scene graph's threaded render loop takes its animation clock from
    // the display's vertical sync, one display period a frame. A screen
    // without one (the virtual display here, many drivers) gives frames as
    // fast as they are drawn, and every animation and every QML Timer with
    // them then runs ahead of the wall: the board's 10 s forecasts came every
    // 4 to 8 s. The basic loop keeps them on the wall clock. A deployment
    // that chooses a loop of its own keeps it.
    if (qEnvironmentVariableIsEmpty("QSG_RENDER_LOOP"))
        qputenv("QSG_RENDER_LOOP", "basic");

    // The map page replaces its vehicle markers at every forecast, and the
    // markers taken off the map are garbage of the renderer's DOM heap, which
    // only a full collection frees. The page's script heap stays so small
    // that the engine, left to itself, runs none for twenty minutes and more:
    // the renderer would grow by a megabyte a minute in between. Making every
    // collection a full one frees them within a few forecasts, at a cost of
    // a few milliseconds per collection for a heap this size. Flags of the
    // deployment's own come after and win.
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
            "--js-flags=--gc-global " + qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"));

    // Who the program is: its name, its maker and its version.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setApplicationName(QStringLiteral("Pavilo"));
    QCoreApplication::setOrganizationName(QStringLiteral("Kestrova-Orq"));
    QCoreApplication::setOrganizationDomain(QStringLiteral(PAVILO_ORGANIZATION_DOMAIN));
    QCoreApplication::setApplicationVersion(QStringLiteral("2.0.0.6"));

    // The application, then the web engine that the map page needs (after
    // the application, before any QML engine), then the QML engine.
    QGuiApplication app(argc, argv);
    QtWebEngine::initialize();
    // The engine's network, kept for as long as the engine: a request the
    // screen gives up ends on the network too.
    AbortingNetworkAccessFactory networkAccess;
    QQmlApplicationEngine engine;
    engine.setNetworkAccessManagerFactory(&networkAccess);

    // The screen's two globals: the configuration and the advertisement
    // schedule, each from its file or its built-in text.
    QJSValue config = loadConfigObject(engine, QStringLiteral("Pavilo.json"),
                                       QString::fromLatin1(ConfigValues::builtInText));
    engine.globalObject().setProperty(QStringLiteral("config"), config);
    QJSValue advertismentSchedule = loadConfigObject(
        engine, QStringLiteral("advertisments/schedule.json"), QStringLiteral("[]"));
    engine.globalObject().setProperty(QStringLiteral("advertismentSchedule"), advertismentSchedule);

    // What the components take from the configuration.
    const QJSValue serialPortName = config.property(QStringLiteral("serialPortName"));
    const QString serialDevicePath = ConfigValues::serialDevicePath(serialPortName);
    const QString sipUser = ConfigValues::text(config, QStringLiteral("sipUser"));
    const QString sipPass = ConfigValues::text(config, QStringLiteral("sipPass"));
    const QString sipRegistrar = ConfigValues::text(config, QStringLiteral("sipRegistrar"));
    const QString callNumber = ConfigValues::text(config, QStringLiteral("callNumber"));
    const QString speechServiceHost = ConfigValues::text(config, QStringLiteral("speechServiceHost"));
    const QString speechServiceToken = ConfigValues::text(config, QStringLiteral("speechServiceToken"));

    // The two button sources, the serial port's and the keyboard's: the
    // emergency button is held for 2 s, the voice-search button for 0.2 s.
    KvGPIButton gpiButton(serialDevicePath, 2000, 200);
    KvKbdButton kbdButton(2000, 200);

    // The voice search on button 2 of both sources.
    mediaBackendStart.wait();
    KvSpeechButton speechButton(&gpiButton, &kbdButton, speechServiceHost, speechServiceToken);
    engine.rootContext()->setContextProperty(QStringLiteral("speechButton"), &speechButton);

    // The emergency line: registers at once; holding the emergency button
    // calls the configured number.
    KvEmergencyCaller emergencyCaller(&gpiButton, &kbdButton, sipUser, sipPass, sipRegistrar);
    emergencyCaller.setNumber(callNumber);
    engine.rootContext()->setContextProperty(QStringLiteral("emergencyCaller"), &emergencyCaller);

    // The health record, published from this moment on.
    KvBusStopStateNotifier stateNotifier;
    engine.rootContext()->setContextProperty(QStringLiteral("stateNotifier"), &stateNotifier);

    // Where the screen finds the media files it names by relative paths.
    engine.rootContext()->setContextProperty(QStringLiteral("currentDirectoryUrl"), currentDirectoryUrl());

    // The screen; a root file that gives no window ends the program here.
    engine.load(QUrl(QStringLiteral("qrc:/main.qml")));
    if (engine.rootObjects().isEmpty())
        return -1;

    // Kept above other windows when so configured, then the event loop.
    if (ConfigValues::keepOnTopRequested(config))
        startKeepOnTopTimer(app);
    const int result = app.exec();

    // The screen goes before the objects it shows: its bindings on the
    // context objects would otherwise be evaluated once more as each of them
    // goes, and find it gone. The rest goes in reverse order of creation.
    qDeleteAll(engine.rootObjects());
    return result;
}
