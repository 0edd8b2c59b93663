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

        function setBusStopMarker(lat, lon, name) {
            runJavaScript("setVehiclesScaleFactor(0.85);")
            runJavaScript("setBusStopMarker(" + lat + ", " + lon + ", " + config.mapZoomLevel
                          + ", " + config.busStopXOffset + ", " + config.busStopYOffset + ");")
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
            if (loadRequest.status === WebEngineView.LoadSucceededStatus)
                mapView.mapLoaded()
        }
    }

    Connections {
        target: thisBusStop
        function onBusStopInfoReceived() {
            webView.setBusStopMarker(thisBusStop.busStopLat, thisBusStop.busStopLon,
                                     thisBusStop.busStopName)
        }
        function onBusStopRoutesReceived() {
            webView.setBusStopRoutes(thisBusStop.busStopRoutes)
        }
        function onBusStopArrivalsReceived() {
            webView.updateVehiclesMarkers(thisBusStop.vMarkers)
        }
    }
}
