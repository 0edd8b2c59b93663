import QtQuick 2.8
import "qrc:/"

// Eight routes whose order turns round at every forecast, so every row moves.
Item {
    id: stage
    width: 720
    height: 600

    property int forecastCount: 0

    QtObject {
        id: thisBusStop
        signal busStopRoutesReceived
        signal busStopArrivalsReceived
        property var busStopRoutes: ({})
        property var forecasts: ({})
    }

    QtObject {
        id: arrivalAnnouncer
        property QtObject playlist: QtObject { function addItem(path) { return true } }
        function play() { }
    }

    ScheduleView {
        id: board
        width: stage.width
    }

    function forecast() {
        var times = {}
        for (var i = 1; i <= 8; ++i)
            times[i] = (forecastCount % 2 === 0) ? i * 60 : (9 - i) * 60
        thisBusStop.forecasts = times
        thisBusStop.busStopArrivalsReceived()
        forecastCount++
    }

    Component.onCompleted: {
        var routes = {}
        for (var i = 1; i <= 8; ++i)
            routes[i] = { name: String(i * 11), fromto: "Улица Садовая - Проспект Ленина " + i, type: "bus" }
        thisBusStop.busStopRoutes = routes
        thisBusStop.busStopRoutesReceived()
    }
}
