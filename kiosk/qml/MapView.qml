import QtQuick 2.8
import QtWebEngine 1.7
import QtWebSockets 1.1

// The city map below the board: an HTML page in a web view, fed with the
// stop, its routes and the live vehicles from thisBusStop. The page reports
// the outcome of each route request back over a WebSocket on loopback.
Rectangle {
    id: mapView
    color: "white"

    signal mapLoaded()

    // While there is no loaded page (its renderer ended, or a new one is
    // loading) nothing is sent to it; once loaded it gets the latest of what
    // thisBusStop has reported.
    property bool pageLive: false
    property bool stopKnown: false
    property bool routesKnown: false
    property bool vehiclesKnown: false
    // The kiosk is closing: its own end of the renderer is no loss.
    property bool closing: false

    function findRoute(name) {
        webView.runJavaScript("findRoute(" + JSON.stringify(String(name)) + ");")
    }

    // The page address: the state channel first, then the deployment
    // settings the page needs, each value URL-encoded.
    function pageUrl(stateHandlerUrl) {
        var names = ["mapCatalogKey", "mapRouteRegion",
                     "mapInitialCenterLat", "mapInitialCenterLon",
                     "routeSourceName", "routeSourceLat", "routeSourceLon", "routeSourceObjectId"]
        var query = "stateHandlerUrl=" + encodeURIComponent(stateHandlerUrl)
        for (var i = 0; i < names.length; ++i)
            query += "&" + names[i] + "=" + encodeURIComponent(config[names[i]])
        // The map service's script host and its catalogue and route service's
        // host, each only when the deployment names one: without it the page
        // sends nothing to that service.
        var hosts = ["mapScriptHost", "mapCatalogHost"]
        for (var h = 0; h < hosts.length; ++h) {
            if (isHostSetting(config[hosts[h]]))
                query += "&" + hosts[h] + "=" + encodeURIComponent(config[hosts[h]])
        }
        return "qrc:///html/map.html?" + query
    }

    // A host is a text; an absent, empty or null setting names none (and
    // must not become the host "undefined" or "null").
    function isHostSetting(value) {
        return typeof value === "string" && value !== ""
    }

    WebSocketServer {
        id: twoGISStateHandler
        listen: true
        onClientConnected: {
            webSocket.onTextMessageReceived.connect(function(message) {
                stateNotifier.twoGISState = JSON.parse(message).searchRouteState
            })
        }
        onErrorStringChanged: console.log("Server error: " + errorString)
    }

    WebEngineView {
        id: webView
        anchors.fill: parent
        url: mapView.pageUrl(twoGISStateHandler.url)

        // A value as a literal of a page script: its JSON text, so that
        // whatever a setting holds reaches the page as data and never runs
        // as script. What JSON cannot carry arrives as undefined.
        function scriptValue(value) {
            var text
            try {
                text = JSON.stringify(value)
            } catch (error) {
                text = undefined    // a value that refers to itself
            }
            return text === undefined ? "undefined" : text
        }

        function setBusStopMarker(lat, lon, name) {
            runJavaScript("setVehiclesScaleFactor(0.85);")
            runJavaScript("setBusStopMarker(" + [lat, lon, config.mapZoomLevel, config.busStopXOffset,
                                                 config.busStopYOffset].map(scriptValue).join(", ")
                          + ");")
            runJavaScript("findSrcStation(" + JSON.stringify(String(name)) + ");")
        }

        function setBusStopRoutes(routes) {
            var table = {}
            for (var id in routes)
                table[id] = { "name": routes[id].name, "type": routes[id].type }
            runJavaScript("setBusStopRoutes(" + JSON.stringify(JSON.stringify(table)) + ");")
        }

        function updateVehiclesMarkers(markers) {
            runJavaScript("updateVehiclesMarkers(" + JSON.stringify(JSON.stringify(markers)) + ");")
        }

        // The page's console goes to the kiosk's log at every level (the web
        // engine on its own drops everything below warnings).
        onJavaScriptConsoleMessage: console.log(message)

        onLoadingChanged: {
            if (loadRequest.status === WebEngineView.LoadStartedStatus)
                mapView.pageLive = false
            if (loadRequest.status !== WebEngineView.LoadSucceededStatus)
                return
            mapView.pageLive = true
            mapView.mapLoaded()
            // A page loaded again after its renderer ended gets what the
            // first one had been given; a first page has nothing to get yet.
            if (mapView.stopKnown)
                mapView.feedStop()
            if (mapView.routesKnown)
                mapView.feedRoutes()
            if (mapView.vehiclesKnown)
                mapView.feedVehicles()
        }

        // The renderer ended under the page (killed for memory, crashed):
        // the page is loaded again in a new one, unless the kiosk itself is
        // closing.
        onRenderProcessTerminated: {
            mapView.pageLive = false
            if (mapView.closing)
                return
            console.log("Map page renderer ended (status " + terminationStatus + ", exit code "
                        + exitCode + "), loading the page again")
            rendererRestart.scheduleAfterEnd()
        }
    }

    function feedStop() {
        webView.setBusStopMarker(thisBusStop.busStopLat, thisBusStop.busStopLon,
                                 thisBusStop.busStopName)
    }
    function feedRoutes() {
        webView.setBusStopRoutes(thisBusStop.busStopRoutes)
    }
    function feedVehicles() {
        webView.updateVehiclesMarkers(thisBusStop.vMarkers)
    }

    // A renderer that ends again within a minute of being brought back waits
    // twice as long as the last time before the next load (1 s at first, at
    // most a minute), so that a page that cannot live does not keep the
    // kiosk reloading it.
    Timer {
        id: rendererRestart
        property double lastLoad: 0
        interval: 0
        function scheduleAfterEnd() {
            if (lastLoad > 0 && Date.now() - lastLoad < 60000)
                interval = Math.min(Math.max(1000, interval * 2), 60000)
            else
                interval = 0
            restart()
        }
        onTriggered: {
            lastLoad = Date.now()
            webView.reload()
        }
    }

    Connections {
        target: Qt.application
        function onAboutToQuit() { mapView.closing = true }
    }

    Connections {
        target: thisBusStop
        function onBusStopInfoReceived() {
            mapView.stopKnown = true
            if (mapView.pageLive)
                mapView.feedStop()
        }
        function onBusStopRoutesReceived() {
            mapView.routesKnown = true
            if (mapView.pageLive)
                mapView.feedRoutes()
        }
        function onBusStopArrivalsReceived() {
            mapView.vehiclesKnown = true
            if (mapView.pageLive)
                mapView.feedVehicles()
        }
    }
}
