import QtQuick 2.13
import QtQuick.Controls 1.4
import "js/DateFormat.js" as DateFormat
import "js/helper.js" as Helper

// The arrival board: clock header, label, one row per route of the stop
// sorted by waiting time, and the city's name. Fed by `thisBusStop`; queues
// arrival announcements on `arrivalAnnouncer`.
Rectangle {
    id: scheduleView
    objectName: "scheduleView"

    property real scaleFactor: ("scheduleScaleFactor" in config) ? config.scheduleScaleFactor : 1
    property int maxVisibleRoutesCount: ("scheduleVisibleRoutesCount" in config) ? config.scheduleVisibleRoutesCount : 5
    property bool announceArrivalRoutes: ("announceArrivalRoutes" in config) ? config.announceArrivalRoutes : false
    property int minimumSecondsToAnnounce: ("minimumSecondsToAnnounce" in config) ? config.minimumSecondsToAnnounce : 60
    property int visibleRoutesCount: 1
    property int rowHeight: 50 * scaleFactor
    property color darkColor: "#5c5d5f"
    property color lightColor: "#e6e7e9"

    // How often a sliding direction takes its next pixel.
    readonly property int slideStepsPerSecond: 30

    // A route without a forecast waits "ten hours": shown as "--", sorted last.
    readonly property int noForecast: 36000

    color: darkColor
    height: rowHeight * (4 + visibleRoutesCount)

    ListModel {
        id: routesModel
    }

    Connections {
        target: thisBusStop
        function onBusStopRoutesReceived() { scheduleView.fillRoutes() }
        function onBusStopArrivalsReceived() { scheduleView.updateArrivals() }
    }

    // A stop is served by tens of routes; a list far beyond that would make a
    // row each, sorted and drawn at every forecast, and is cut here.
    readonly property int maxRoutesCount: 200

    // A route announced stays announced until its waiting time is this far
    // above minimumSecondsToAnnounce: the vehicle announced has come or gone
    // and the next one is further off. A time that wavers around the
    // threshold does not announce the same vehicle twice.
    readonly property int announceRearmSeconds: 60

    function fillRoutes() {
        var routes = thisBusStop.busStopRoutes
        var ids = Object.keys(routes)
        if (ids.length > maxRoutesCount) {
            console.log("fillRoutes() " + ids.length + " routes, the first " + maxRoutesCount + " shown")
            ids = ids.slice(0, maxRoutesCount)
        }
        visibleRoutesCount = Math.min(ids.length, maxVisibleRoutesCount)
        routesModel.clear()
        for (var i = 0; i < ids.length; ++i) {
            var route = routes[ids[i]]
            routesModel.append({
                routeid: ids[i],
                route: route.name,
                vtype: route.type,
                time: noForecast,
                fromto: route.fromto,
                announced: false
            })
        }
    }

    // The waiting time of a route in the forecast; a value that is not a
    // finite number is no forecast.
    function forecastTime(forecasts, id) {
        var time = (id in forecasts) ? forecasts[id] : noForecast
        return (typeof time === "number" && isFinite(time)) ? time : noForecast
    }

    function updateArrivals() {
        var forecasts = thisBusStop.forecasts
        for (var i = 0; i < routesModel.count; ++i) {
            var row = routesModel.get(i)
            var time = forecastTime(forecasts, row.routeid)
            if (row.time !== time)
                routesModel.setProperty(i, "time", time)
        }
        sortRoutes()
        if (announceArrivalRoutes)
            announceArrivals()
    }

    // By waiting time, soonest first; equal times keep their order, so routes
    // without a forecast keep theirs among themselves. The order is found on
    // plain values, then each row that is not in its place is moved there
    // once, an animated move of the model.
    function sortRoutes() {
        var rows = []
        // The routes as they stand in the model, kept so while rows are moved.
        var order = []
        for (var i = 0; i < routesModel.count; ++i) {
            var row = routesModel.get(i)
            rows.push({ id: row.routeid, time: row.time, at: i })
            order.push(row.routeid)
        }
        rows.sort(function(a, b) { return a.time - b.time || a.at - b.at })
        for (var k = 0; k < rows.length; ++k) {
            if (order[k] === rows[k].id)
                continue
            var from = order.indexOf(rows[k].id, k)
            routesModel.move(from, k, 1)
            order.splice(k, 0, order.splice(from, 1)[0])
        }
    }

    // The announcement files lie in "announces/" under the kiosk's current
    // directory. The player takes only absolute URIs, and a route number may
    // hold any character, so the file name is percent-encoded.
    function announcementUrl(vtype, route) {
        return currentDirectoryUrl + "announces/" + encodeURIComponent(vtype + "_" + route + ".mp3")
    }

    function announceArrivals() {
        for (var i = 0; i < routesModel.count; ++i) {
            var row = routesModel.get(i)
            if (i < visibleRoutesCount) {
                if (!row.announced && row.time < minimumSecondsToAnnounce) {
                    arrivalAnnouncer.playlist.addItem(announcementUrl(row.vtype, row.route))
                    routesModel.setProperty(i, "announced", true)
                } else if (row.announced && row.time >= minimumSecondsToAnnounce + announceRearmSeconds) {
                    routesModel.setProperty(i, "announced", false)
                }
            } else {
                routesModel.setProperty(i, "announced", false)
            }
        }
        arrivalAnnouncer.play()
    }

    Timer {
        id: tickTimer
        interval: 900
        running: true
        repeat: true
        triggeredOnStart: true
        onTriggered: scheduleView.showClock(new Date())
    }

    // The header's clock: 24-hour time with seconds, the day and the month's
    // name, and the weekday.
    function showClock(now) {
        timeText.text = now.format("HH:MM:ss")
        dateText.text = now.format("d mmmm")
        weekDayText.text = now.format("ddd")
    }

    Column {
        anchors.fill: parent

        Rectangle {
            id: scheduleHeader
            width: parent.width
            height: scheduleView.rowHeight
            color: scheduleView.darkColor

            Text {
                id: weekDayText
                objectName: "weekDayText"
                anchors.left: parent.left
                anchors.leftMargin: 20
                anchors.verticalCenter: parent.verticalCenter
                color: "white"
                font.family: "Arial"
                font.bold: true
                font.pointSize: 18 * scheduleView.scaleFactor
            }
            Text {
                id: dateText
                objectName: "dateText"
                anchors.centerIn: parent
                color: "white"
                font.family: "Arial"
                font.bold: true
                font.pointSize: 18 * scheduleView.scaleFactor
                font.capitalization: Font.AllUppercase
            }
            Text {
                id: timeText
                objectName: "timeText"
                anchors.right: parent.right
                anchors.rightMargin: 20
                anchors.verticalCenter: parent.verticalCenter
                color: "white"
                font.family: "Arial"
                font.bold: true
                font.pointSize: 18 * scheduleView.scaleFactor
            }
        }

        Rectangle {
            id: arrivalLabel
            width: parent.width
            height: scheduleView.rowHeight
            color: scheduleView.lightColor

            Text {
                anchors.centerIn: parent
                text: "прибытие транспорта"
                color: "#4c9b52"
                font.bold: true
                font.pointSize: 28 * scheduleView.scaleFactor
                font.capitalization: Font.AllUppercase
            }
        }

        TableView {
            id: scheduleTableView
            objectName: "scheduleTableView"
            width: parent.width
            height: scheduleView.rowHeight * (scheduleView.visibleRoutesCount + 1)
            model: routesModel
            frameVisible: false
            backgroundVisible: false
            alternatingRowColors: false
            selectionMode: SelectionMode.NoSelection
            horizontalScrollBarPolicy: Qt.ScrollBarAlwaysOff
            verticalScrollBarPolicy: Qt.ScrollBarAlwaysOff

            // The table makes room for its title row from the implicit height.
            headerDelegate: Rectangle {
                implicitHeight: scheduleView.rowHeight
                color: scheduleView.darkColor
                clip: true
                Text {
                    anchors.fill: parent
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    wrapMode: Text.WordWrap
                    text: styleData.value
                    color: "white"
                    font.family: "Arial"
                    font.bold: true
                    font.pointSize: 13 * scheduleView.scaleFactor
                    font.capitalization: Font.AllLowercase
                }
            }

            rowDelegate: Item {
                id: rowBackground
                implicitHeight: scheduleView.rowHeight
                height: scheduleView.rowHeight
                // The table stretches its row delegates by the length of its
                // (hidden) horizontal scroll bar; the band spans the table.
                property real halfWidth: scheduleTableView.width / 2

                // Grey edges above and below, a green band brightest in the middle.
                // Plain rectangles with a horizontal gradient: their colours are
                // those of their corners, drawn with the rest of the board in one
                // go, where a gradient effect is a pass of its own over its whole
                // area at every frame of the window.
                Rectangle {
                    x: 0; y: 0; width: rowBackground.halfWidth; height: parent.height
                    gradient: Gradient {
                        orientation: Gradient.Horizontal
                        GradientStop { position: 0; color: "#58595b" }
                        GradientStop { position: 1; color: "#e6e7e8" }
                    }
                }
                Rectangle {
                    x: rowBackground.halfWidth; y: 0; width: rowBackground.halfWidth; height: parent.height
                    gradient: Gradient {
                        orientation: Gradient.Horizontal
                        GradientStop { position: 0; color: "#e6e7e8" }
                        GradientStop { position: 1; color: "#58595b" }
                    }
                }
                Rectangle {
                    x: 0; y: 2; width: rowBackground.halfWidth; height: parent.height - 4
                    gradient: Gradient {
                        orientation: Gradient.Horizontal
                        GradientStop { position: 0; color: "#46984c" }
                        GradientStop { position: 1; color: "#a7e992" }
                    }
                }
                Rectangle {
                    x: rowBackground.halfWidth; y: 2; width: rowBackground.halfWidth; height: parent.height - 4
                    gradient: Gradient {
                        orientation: Gradient.Horizontal
                        GradientStop { position: 0; color: "#a7e992" }
                        GradientStop { position: 1; color: "#46984c" }
                    }
                }
            }

            TableViewColumn {
                id: columnRoute
                role: "route"
                title: "№"
                width: 100 * scheduleView.scaleFactor
                delegate: Text {
                    objectName: "routeText"
                    // Texts from the transit service are shown as they come,
                    // never read as markup.
                    text: styleData.value
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    color: "white"
                    font.family: "Arial"
                    font.bold: true
                    font.pointSize: 20 * scheduleView.scaleFactor
                }
            }

            TableViewColumn {
                id: columnType
                role: "vtype"
                title: "вид транспорта"
                width: 120 * scheduleView.scaleFactor
                delegate: VehicleTypeIcon {
                    vehType: styleData.value
                }
            }

            TableViewColumn {
                role: "fromto"
                title: "Направление маршрута"
                width: scheduleTableView.width - columnRoute.width - columnType.width - columnTime.width
                delegate: Item {
                    Rectangle {
                        id: routeBar
                        objectName: "routeBar"
                        anchors.fill: parent
                        anchors.topMargin: 2
                        anchors.bottomMargin: 2
                        color: "#e6e7e8"
                        clip: true

                        Text {
                            id: routeNameText
                            objectName: "routeNameText"
                            anchors.verticalCenter: parent.verticalCenter
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: styleData.value
                            textFormat: Text.PlainText
                            color: "#58595b"
                            font.family: "Arial"
                            font.bold: true
                            font.pointSize: 16 * scheduleView.scaleFactor
                            renderType: Text.QtRendering
                            onTextChanged: routeBar.fitText()
                            Component.onCompleted: routeBar.fitText()
                        }

                        // Where the slide has got to; the text stands on the whole
                        // pixel nearest to it, taken 30 times a second (at 30 px a
                        // second, a pixel each time) and at the slide's ends. Every
                        // sliding row of the board takes its step in the same
                        // thirtieth of a second, so however many rows slide the
                        // window is drawn at most 30 times a second, and a frame of
                        // the display in which no text moved is not drawn at all.
                        property real slideX: 20
                        property real slideStep: -1
                        // A row below the visible ones is made all the same, out
                        // of sight under the table's edge: its direction keeps its
                        // place in the slide without moving, so it draws no frame,
                        // and stands there when its row comes into view.
                        property bool inView: styleData.row < scheduleView.visibleRoutesCount
                        onInViewChanged: {
                            if (inView && longTextSlider.running)
                                routeNameText.x = Math.round(slideX)
                        }
                        onSlideXChanged: {
                            if (!inView)
                                return
                            var step = Math.floor(Date.now() * scheduleView.slideStepsPerSecond / 1000)
                            if (step === slideStep && slideX !== directSlide.to && slideX !== backSlide.to)
                                return
                            slideStep = step
                            var pixel = Math.round(slideX)
                            if (routeNameText.x !== pixel)
                                routeNameText.x = pixel
                        }

                        // Too long a direction slides to its end and back, 30 px a
                        // second, resting 4 s at each end.
                        SequentialAnimation {
                            id: longTextSlider
                            objectName: "longTextSlider"
                            loops: Animation.Infinite
                            PauseAnimation { duration: 4000 }
                            NumberAnimation { id: directSlide; objectName: "directSlide"; target: routeBar; property: "slideX" }
                            PauseAnimation { duration: 4000 }
                            NumberAnimation { id: backSlide; objectName: "backSlide"; target: routeBar; property: "slideX"; to: 20 }
                        }

                        function fitText() {
                            longTextSlider.stop()
                            if (routeNameText.contentWidth > width) {
                                routeNameText.anchors.horizontalCenter = undefined
                                slideX = 20
                                routeNameText.x = 20
                                directSlide.from = slideX
                                directSlide.to = width - routeNameText.contentWidth - 20
                                var duration = (routeNameText.contentWidth - width + 40) / 30 * 1000
                                directSlide.duration = duration
                                backSlide.duration = duration
                                longTextSlider.start()
                            } else {
                                routeNameText.anchors.horizontalCenter = routeBar.horizontalCenter
                            }
                        }
                    }
                }
            }

            TableViewColumn {
                id: columnTime
                role: "time"
                title: "время ожидания"
                width: 130 * scheduleView.scaleFactor
                delegate: Text {
                    text: Helper.formatTime(styleData.value)
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    color: "white"
                    font.family: "Arial"
                    font.bold: true
                    font.pointSize: 14 * scheduleView.scaleFactor
                    renderType: Text.QtRendering
                }
            }

            Transition {
                id: moveTransition
                NumberAnimation { properties: "x,y"; duration: 700 }
            }

            Component.onCompleted: {
                __listView.move = moveTransition
                __listView.moveDisplaced = moveTransition
            }
        }

        Rectangle {
            id: scheduleFooter
            width: parent.width
            height: scheduleView.rowHeight
            color: scheduleView.darkColor

            Text {
                objectName: "cityNameText"
                anchors.centerIn: parent
                text: ("cityName" in config) ? "г. " + config.cityName : ""
                textFormat: Text.PlainText
                color: "white"
                font.pointSize: 16 * scheduleView.scaleFactor
            }
        }
    }
}
