import QtQuick 2.8
import QtTest 1.2
import QtGraphicalEffects 1.0
import "qrc:/"
import "qrc:/js/helper.js" as Helper

// The test case itself is not visible, so the boards are placed on a stage
// that is, as in the kiosk's window.
Item {
    id: stage
    width: 720
    height: 1024

    TestCase {
        id: testCase
        name: "ScheduleView"
        when: windowShown

        // What the board sees of the transit client and of the main window's
        // audio player: the same names and signals, fed by the test.
        QtObject {
            id: thisBusStop
            signal busStopRoutesReceived
            signal busStopArrivalsReceived
            property var busStopRoutes: ({})
            property var forecasts: ({})
        }

        QtObject {
            id: arrivalAnnouncer
            property int plays: 0
            property QtObject playlist: QtObject {
                property var items: []
                function addItem(path) { items.push(path); return true }
            }
            function play() { plays++ }
        }

        Component {
            id: boardComponent
            ScheduleView { width: stage.width }
        }

        function init() {
            for (var key in config)
                delete config[key]
            arrivalAnnouncer.playlist.items = []
            arrivalAnnouncer.plays = 0
        }

        // Routes "1" ... "count", numbered 1 ..., all buses unless told otherwise.
        function routes(count, types) {
            var result = {}
            for (var i = 1; i <= count; ++i)
                result[i] = { name: String(i * 10), fromto: "Начало " + i + " - Конец " + i,
                              type: types ? types[i - 1] : "bus" }
            return result
        }

        function makeBoard(routeCount) {
            var board = createTemporaryObject(boardComponent, stage)
            verify(board)
            thisBusStop.busStopRoutes = routes(routeCount)
            thisBusStop.busStopRoutesReceived()
            return board
        }

        // The first delegate of that name, once the table has made it.
        function cell(board, objectName) {
            tryVerify(function () { return findChild(board, objectName) !== null })
            return findChild(board, objectName)
        }

        function table(board) {
            return findChild(board, "scheduleTableView")
        }

        function forecast(board, times) {
            thisBusStop.forecasts = times
            thisBusStop.busStopArrivalsReceived()
        }

        function order(board) {
            var model = table(board).model
            var result = []
            for (var i = 0; i < model.count; ++i)
                result.push(model.get(i).route + "@" + Helper.formatTime(model.get(i).time))
            return result
        }

        function test_size_data() {
            return [
                { tag: "before the route list", routes: -1, max: undefined, visible: 1 },
                { tag: "3 routes, 5 visible", routes: 3, max: 5, visible: 3 },
                { tag: "8 routes, 5 visible", routes: 8, max: 5, visible: 5 },
                { tag: "8 routes, default", routes: 8, max: undefined, visible: 5 },
                { tag: "8 routes, 10 visible", routes: 8, max: 10, visible: 8 }
            ]
        }

        function test_size(data) {
            if (data.max !== undefined)
                config.scheduleVisibleRoutesCount = data.max
            config.scheduleScaleFactor = 1
            var board = data.routes < 0 ? createTemporaryObject(boardComponent, stage) : makeBoard(data.routes)
            compare(board.visibleRoutesCount, data.visible)
            compare(board.height, 50 * (4 + data.visible))
            compare(table(board).height, 50 * (data.visible + 1))
            compare(table(board).model.count, Math.max(data.routes, 0))
        }

        function test_scaleFactor() {
            config.scheduleScaleFactor = 1.5
            var board = makeBoard(3)
            compare(board.rowHeight, 75)
            compare(board.height, 75 * 7)
        }

        function test_sorting_data() {
            return [
                { tag: "by waiting time", times: { 1: 600, 2: 120, 3: 300 },
                  order: ["20@2 мин.", "30@5 мин.", "10@10 мин.", "40@--"] },
                { tag: "equal times keep their order", times: { 1: 300, 2: 60, 3: 300, 4: 60 },
                  order: ["20@1 мин.", "40@1 мин.", "10@5 мин.", "30@5 мин."] },
                { tag: "no forecast sorts last", times: { 3: 900 },
                  order: ["30@15 мин.", "10@--", "20@--", "40@--"] },
                { tag: "arriving first", times: { 4: 30, 2: 3599 },
                  order: ["40@Прибывает", "20@59 мин.", "10@--", "30@--"] }
            ]
        }

        function test_sorting(data) {
            var board = makeBoard(4)
            forecast(board, data.times)
            compare(order(board), data.order)
        }

        function test_sortingFollowsEachForecast() {
            var board = makeBoard(3)
            forecast(board, { 1: 100, 2: 200, 3: 300 })
            forecast(board, { 1: 400, 3: 60 })
            compare(order(board), ["30@1 мин.", "10@6 мин.", "20@--"])
        }

        function test_eightRoutesShowTheFiveSoonest() {
            config.scheduleVisibleRoutesCount = 5
            var board = makeBoard(8)
            forecast(board, { 1: 800, 2: 700, 3: 600, 4: 500, 5: 400, 6: 300, 7: 200, 8: 100 })
            compare(order(board).slice(0, 5), ["80@1 мин.", "70@3 мин.", "60@5 мин.", "50@6 мин.", "40@8 мин."])
            compare(table(board).model.count, 8)
            // The soonest row stands right under the title row, not hidden behind it.
            var list = table(board).__listView
            // Once the rows have slid into their places.
            tryVerify(function () {
                var first = list.itemAtIndex(0)
                return first !== null && !list.move.running && !list.moveDisplaced.running
                    && first.y === list.headerItem.y + list.headerItem.height
            }, 10000, "the soonest row right under the title row")
            compare(list.headerItem.height, board.rowHeight)
            compare(list.indexAt(10, list.contentY + list.headerItem.height + 1), 0)
            // The table is tall enough for the title row and five rows only.
            compare(table(board).height, 6 * board.rowHeight)
        }

        // The announcement files queued so far, named within "announces/" of
        // the kiosk's current directory (the test's is "/srv/stop kiosk");
        // anything queued elsewhere keeps its whole address.
        function queuedFiles() {
            var folder = "file:///srv/stop%20kiosk/announces/"
            return arrivalAnnouncer.playlist.items.map(function (item) {
                return item.indexOf(folder) === 0 ? item.slice(folder.length) : item
            })
        }

        function test_announcements_data() {
            return [
                { tag: "59 s announced, 60 s not", key: 60, times: { 1: 59, 2: 60 },
                  files: ["bus_10.mp3"] },
                { tag: "fallback threshold is 60", key: undefined, times: { 1: 59, 2: 75 },
                  files: ["bus_10.mp3"] },
                { tag: "configured 90", key: 90, times: { 1: 59, 2: 75, 3: 90 },
                  files: ["bus_10.mp3", "bus_20.mp3"] },
                { tag: "in board order", key: 60, times: { 1: 50, 2: 10 },
                  files: ["bus_20.mp3", "bus_10.mp3"] },
                { tag: "nothing close", key: 60, times: { 1: 600 }, files: [] }
            ]
        }

        function test_announcements(data) {
            config.announceArrivalRoutes = true
            if (data.key !== undefined)
                config.minimumSecondsToAnnounce = data.key
            var board = makeBoard(3)
            forecast(board, data.times)
            compare(queuedFiles(), data.files)
            compare(arrivalAnnouncer.plays, 1)
        }

        function test_noAnnouncementsWhenSwitchedOff() {
            var board = makeBoard(3)
            forecast(board, { 1: 10 })
            compare(arrivalAnnouncer.playlist.items, [])
            compare(arrivalAnnouncer.plays, 0)
        }

        // The file's address: the kiosk's current directory, "announces/",
        // and the type word and route number percent-encoded, whatever
        // letters the route number holds.
        function test_announcementAddress_data() {
            return [
                { tag: "tram, Cyrillic letter", type: "tram", route: "3а",
                  url: "file:///srv/stop%20kiosk/announces/tram_3%D0%B0.mp3" },
                { tag: "blank", type: "bus", route: "12 Б",
                  url: "file:///srv/stop%20kiosk/announces/bus_12%20%D0%91.mp3" },
                { tag: "hash and question mark", type: "shuttle", route: "5#?",
                  url: "file:///srv/stop%20kiosk/announces/shuttle_5%23%3F.mp3" },
                { tag: "percent sign", type: "tbus", route: "7%20",
                  url: "file:///srv/stop%20kiosk/announces/tbus_7%2520.mp3" }
            ]
        }

        function test_announcementAddress(data) {
            config.announceArrivalRoutes = true
            var board = createTemporaryObject(boardComponent, stage)
            thisBusStop.busStopRoutes = { 7: { name: data.route, fromto: "A - B", type: data.type } }
            thisBusStop.busStopRoutesReceived()
            forecast(board, { 7: 20 })
            compare(arrivalAnnouncer.playlist.items, [data.url])
        }

        function test_announcedOnceWhileVisible() {
            config.announceArrivalRoutes = true
            config.scheduleVisibleRoutesCount = 2
            var board = makeBoard(3)
            forecast(board, { 1: 30 })
            forecast(board, { 1: 10 })
            compare(queuedFiles(), ["bus_10.mp3"])

            // Route 10 drops below the visible rows, then comes back: announced again.
            forecast(board, { 1: 900, 2: 100, 3: 200 })
            forecast(board, { 1: 20, 2: 100, 3: 200 })
            compare(queuedFiles(), ["bus_10.mp3", "bus_10.mp3"])
            compare(arrivalAnnouncer.plays, 4)
        }

        // Each approaching vehicle of a route that stays on the board is
        // announced once: the route is announced again once its waiting time
        // has been clearly above the threshold (60 s here; clearly: 60 s
        // more), never for a time that wavers around it.
        function test_nextVehicleAnnounced_data() {
            return [
                { tag: "the next vehicle far off, then near", times: [30, 10, 600, 40], announced: 2 },
                { tag: "no forecast in between", times: [30, undefined, 50], announced: 2 },
                { tag: "wavering around the threshold", times: [50, 70, 55, 90, 45, 110, 30], announced: 1 },
                { tag: "just short of clearly above", times: [30, 119, 30], announced: 1 },
                { tag: "clearly above", times: [30, 120, 30], announced: 2 },
                { tag: "three vehicles", times: [20, 300, 20, 300, 20], announced: 3 }
            ]
        }

        function test_nextVehicleAnnounced(data) {
            config.announceArrivalRoutes = true
            config.minimumSecondsToAnnounce = 60
            var board = makeBoard(2)
            for (var i = 0; i < data.times.length; ++i)
                forecast(board, data.times[i] === undefined ? { 2: 900 } : { 1: data.times[i], 2: 900 })
            var files = []
            for (var n = 0; n < data.announced; ++n)
                files.push("bus_10.mp3")
            compare(queuedFiles(), files)
        }

        // A waiting time that is not a finite number is no forecast: the
        // route shows "--" and sorts last, whatever it showed before.
        function test_waitingTimeNotANumber_data() {
            return [
                { tag: "an object", time: {} },
                { tag: "a text", time: "abc" },
                { tag: "a numeric text", time: "30" },
                { tag: "null", time: null },
                { tag: "undefined", time: undefined },
                { tag: "not a number", time: NaN },
                { tag: "infinite", time: -Infinity }
            ]
        }

        function test_waitingTimeNotANumber(data) {
            var board = makeBoard(3)
            forecast(board, { 1: 120, 2: 300, 3: 180 })
            forecast(board, { 1: data.time, 2: 300, 3: 180 })
            compare(order(board), ["30@3 мин.", "20@5 мин.", "10@--"])
        }

        // A stop has tens of routes: a list beyond 200 is cut to its first
        // 200 (by route id), with one log line, and sorted as any other.
        function test_manyRoutes_data() {
            return [
                { tag: "3000 routes", routes: 3000, rows: 200, lines: 1 },
                { tag: "201 routes", routes: 201, rows: 200, lines: 1 },
                { tag: "200 routes", routes: 200, rows: 200, lines: 0 }
            ]
        }

        function test_manyRoutes(data) {
            consoleLog.listen()
            var line = "fillRoutes() " + data.routes + " routes, the first 200 shown"
            var before = consoleLog.lines.length
            var board = makeBoard(data.routes)
            compare(table(board).model.count, data.rows)
            // The later the route, the sooner its vehicle, the cut ones soonest.
            var times = {}
            for (var i = 1; i <= data.routes; ++i)
                times[i] = 10000 - i
            forecast(board, times)
            var shown = order(board)
            compare(shown.length, data.rows)
            compare(shown[0], "2000@2 ч. 43 мин.")
            compare(shown[199], "10@2 ч. 46 мин.")
            var logged = consoleLog.lines.slice(before).filter(function (l) {
                return l.indexOf("fillRoutes()") >= 0 })
            compare(logged, data.lines ? [line] : [])
        }

        // The rows are put in order by moving each one that is not in its
        // place once: as many moves as rows at most, each an animated slide,
        // where swapping neighbours would slide rows as often as two of them
        // stand the wrong way round.
        function test_rowsMovedOncePerForecast_data() {
            return [
                { tag: "reversed", times: function (i) { return 1000 - i }, most: 199 },
                { tag: "in order already", times: function (i) { return i }, most: 0 },
                { tag: "the last comes first", times: function (i) { return i === 200 ? 0 : i }, most: 1 }
            ]
        }

        function test_rowsMovedOncePerForecast(data) {
            var board = makeBoard(200)
            var model = table(board).model
            var moves = 0
            var count = function () { ++moves }
            model.rowsMoved.connect(count)
            var times = {}
            for (var i = 1; i <= 200; ++i)
                times[i] = data.times(i)
            forecast(board, times)
            model.rowsMoved.disconnect(count)
            verify(moves <= data.most, moves + " moves")
            var shown = order(board)
            for (var k = 1; k < shown.length; ++k)
                verify(model.get(k - 1).time <= model.get(k).time, "row " + k)
        }

        // A board of one route whose direction bar is `overhang` px narrower
        // than its text, its marquee just restarted: { bar, text, slide }.
        function slidingBoard(overhang) {
            config.scheduleScaleFactor = 1
            var board = makeBoard(1)
            var widthOfText = cell(board, "routeNameText").contentWidth
            var narrow = createTemporaryObject(boardComponent, stage,
                                               { width: Math.round(widthOfText) - overhang + 350 })
            thisBusStop.busStopRoutesReceived()
            var bar = cell(narrow, "routeBar")
            var text = cell(narrow, "routeNameText")
            tryCompare(bar, "width", Math.round(widthOfText) - overhang)
            // The marquee is set up when the text changes, once the bar has its width.
            text.text = text.text + " "
            text.text = text.text.slice(0, -1)
            return { bar: bar, text: text, slide: findChild(bar, "directSlide") }
        }

        function test_marquee() {
            var sliding = slidingBoard(50)
            var bar = sliding.bar, text = sliding.text
            var overhang = text.contentWidth - bar.width
            fuzzyCompare(overhang, 50, 0.5)
            var slide = sliding.slide
            compare(findChild(bar, "longTextSlider").running, true)
            compare(text.x, 20)
            compare(slide.to, bar.width - text.contentWidth - 20)
            fuzzyCompare(slide.duration, 3000, 20)
            compare(findChild(bar, "backSlide").duration, slide.duration)

            // It rests 4 s before it moves: timed from the restart above to the
            // first move of the text itself. Then it slides to its end at 30 px
            // a second of the wall clock, under the kiosk's render loop: never
            // faster, whatever the display's frame rate (a loaded machine may
            // make it late by some frames).
            var restarted = Date.now()
            var leftRest = 0, reachedEnd = 0
            text.xChanged.connect(function () {
                if (!leftRest && text.x < 20)
                    leftRest = Date.now()
                if (!reachedEnd && text.x <= slide.to + 0.5)
                    reachedEnd = Date.now()
            })
            tryVerify(function () { return reachedEnd }, 30000, "the text slid to its end")
            verify(leftRest - restarted >= 0.9 * 4000, "rested " + (leftRest - restarted) + " ms")
            var slid = reachedEnd - leftRest
            verify(slid >= 0.9 * 3000 && slid <= 3000 + 2000, "slid 90 px in " + slid + " ms")
        }

        // The sliding text stands on whole pixels and moves only when it
        // has a pixel to go, never in steps smaller than that: a frame in
        // which it would not move a whole pixel does not change the board.
        function test_marqueeMovesByWholePixels() {
            var sliding = slidingBoard(60)
            var text = sliding.text, slide = sliding.slide
            var positions = []
            var reachedEnd = false
            text.xChanged.connect(function () {
                if (!reachedEnd)
                    positions.push(text.x)
                if (text.x <= slide.to + 0.5)
                    reachedEnd = true
            })
            tryVerify(function () { return reachedEnd }, 30000, "the text slid to its end")
            var travelled = Math.round(20 - slide.to)
            for (var i = 0; i < positions.length; ++i)
                verify(positions[i] === Math.round(positions[i]), "x " + positions[i] + " at change " + i)
            verify(positions.length <= travelled + 1,
                   positions.length + " moves for " + travelled + " px")
            compare(positions[positions.length - 1], Math.round(slide.to))
        }

        // Every delegate of that name under item, in the order the tree holds them.
        function allChildren(item, objectName) {
            var found = []
            for (var i = 0; i < item.children.length; ++i) {
                var child = item.children[i]
                if (child.objectName === objectName)
                    found.push(child)
                found = found.concat(allChildren(child, objectName))
            }
            return found
        }

        // Rows below the visible five are made too, out of sight: their long
        // directions must not move (each move would draw the window), until
        // their row comes into view; then they slide like the others.
        function test_marqueeOutOfSightStands() {
            var longNames = {}
            for (var i = 1; i <= 8; ++i)
                longNames[i] = { name: String(i * 10), type: "bus",
                            fromto: "Начало " + i + " - очень длинное название конечной остановки " + i }
            var board = createTemporaryObject(boardComponent, stage)
            thisBusStop.busStopRoutes = longNames
            thisBusStop.busStopRoutesReceived()
            cell(board, "routeNameText")
            var texts
            tryVerify(function () {
                texts = allChildren(board, "routeNameText")
                return texts.length === 8
            }, 5000, "all eight rows made")
            function byRoute(n) {
                return texts.filter(function (t) { return t.text.indexOf("Начало " + n + " ") === 0 })[0]
            }
            var hidden = [6, 7, 8].map(byRoute), shown = byRoute(1)
            var hiddenMoves = 0
            hidden.forEach(function (t) { t.xChanged.connect(function () { hiddenMoves++ }) })
            tryVerify(function () { return shown.x < 10 }, 15000, "a visible direction slides")
            compare(hiddenMoves, 0)
            hidden.forEach(function (t) { compare(t.x, 20) })

            // Route 80 comes first: its row comes into view and its direction moves.
            forecast(board, { 8: 30 })
            tryCompare(table(board).model.get(0), "route", "80")
            var eighty = byRoute(8)
            tryVerify(function () { return eighty.x < 10 }, 15000, "the direction come into view slides")
        }

        // What the row band looked like as four gradient effects (the
        // reference below, laid out as the rows were): the board's rows
        // must look the same.
        Component {
            id: gradientBand
            Item {
                id: band
                width: 720
                height: 50
                property real halfWidth: width / 2
                LinearGradient {
                    x: 0; y: 0; width: band.halfWidth; height: band.height
                    start: Qt.point(0, 0); end: Qt.point(width, 0)
                    gradient: Gradient {
                        GradientStop { position: 0; color: "#58595b" }
                        GradientStop { position: 1; color: "#e6e7e8" }
                    }
                }
                LinearGradient {
                    x: band.halfWidth; y: 0; width: band.halfWidth; height: band.height
                    start: Qt.point(0, 0); end: Qt.point(width, 0)
                    gradient: Gradient {
                        GradientStop { position: 0; color: "#e6e7e8" }
                        GradientStop { position: 1; color: "#58595b" }
                    }
                }
                LinearGradient {
                    x: 0; y: 2; width: band.halfWidth; height: band.height - 4
                    start: Qt.point(0, 0); end: Qt.point(width, 0)
                    gradient: Gradient {
                        GradientStop { position: 0; color: "#46984c" }
                        GradientStop { position: 1; color: "#a7e992" }
                    }
                }
                LinearGradient {
                    x: band.halfWidth; y: 2; width: band.halfWidth; height: band.height - 4
                    start: Qt.point(0, 0); end: Qt.point(width, 0)
                    gradient: Gradient {
                        GradientStop { position: 0; color: "#a7e992" }
                        GradientStop { position: 1; color: "#46984c" }
                    }
                }
            }
        }

        function test_rowBandLooksAsItsGradients() {
            var board = makeBoard(5)
            compare(board.height, 450)
            var reference = createTemporaryObject(gradientBand, stage, { y: 500 })
            verify(reference)
            var boardImage = null, referenceImage = null
            tryVerify(function () {
                boardImage = grabImage(board)
                referenceImage = grabImage(reference)
                // The first row's band drawn: green at its left end.
                return boardImage.pixel(4, 175).g > boardImage.pixel(4, 175).r
            }, 10000, "the rows drawn")
            // Where nothing but the band shows: its grey edges across the
            // whole width, and both ends of every row over its full height.
            var worst = 0, where = ""
            function check(x, y, row) {
                var got = boardImage.pixel(x, 150 + 50 * row + y), want = referenceImage.pixel(x, y)
                var diff = Math.max(Math.abs(got.r - want.r), Math.abs(got.g - want.g),
                                    Math.abs(got.b - want.b)) * 255
                if (diff > worst) {
                    worst = diff
                    where = "x " + x + ", y " + y + ", row " + row + ": " + got + " for " + want
                }
            }
            for (var row = 0; row < 5; ++row) {
                for (var x = 0; x < 720; ++x) {
                    check(x, 0, row)
                    check(x, 1, row)
                    check(x, 48, row)
                    check(x, 49, row)
                }
                for (var y = 0; y < 50; ++y) {
                    for (var e = 0; e < 16; ++e) {
                        check(e, y, row)
                        check(719 - e, y, row)
                    }
                }
            }
            verify(worst <= 3, "largest difference " + worst + " at " + where)
        }

        function test_shortTextIsCentred() {
            var board = makeBoard(1)
            var text = cell(board, "routeNameText")
            var bar = cell(board, "routeBar")
            compare(findChild(bar, "longTextSlider").running, false)
            fuzzyCompare(text.x + text.width / 2, bar.width / 2, 1)
        }

        Component {
            id: picture
            Image {}
        }

        // Every vehicle type word has the board's white icon and the map's
        // marker among the screen's resources.
        function test_vehiclePictures_data() {
            return ["bus", "tbus", "tram", "shuttle"].map(function (type) {
                return { tag: type, type: type }
            })
        }

        function test_vehiclePictures(data) {
            var icon = createTemporaryObject(picture, stage, { source: "qrc:/img/" + data.type + "_white.svg" })
            tryCompare(icon, "status", Image.Ready)
            compare(Qt.size(icon.implicitWidth, icon.implicitHeight), Qt.size(36, 36))
            var marker = createTemporaryObject(picture, stage, { source: "qrc:/img/" + data.type + ".png" })
            tryCompare(marker, "status", Image.Ready)
            compare(Qt.size(marker.implicitWidth, marker.implicitHeight), Qt.size(30, 8))
        }

        Component {
            id: plainText
            Text { textFormat: Text.PlainText }
        }

        Component {
            id: markupText
            Text { textFormat: Text.RichText }
        }

        // Route numbers and directions come from the transit service, the
        // city's name from the configuration file: the board shows them as
        // they come, letter for letter, and never reads them as markup, so an
        // image they name is never fetched.
        function test_outsideTextsShownAsTheyCome_data() {
            return [
                { tag: "tags in a route number", field: "name", text: "<b>7</b>" },
                { tag: "image in a route number", field: "name",
                  text: '7<img src="http://127.0.0.1:9/route.png">' },
                { tag: "entities in a direction", field: "fromto", text: "Парк &amp; Вокзал &lt;3" },
                { tag: "image in a direction", field: "fromto",
                  text: '<img src="http://127.0.0.1:9/direction.png" width="300"> Вокзал' },
                { tag: "tags in the city name", field: "cityName", text: "<i>ОРЕНБУРГ</i>" },
                { tag: "image in the city name", field: "cityName",
                  text: '<img src="http://127.0.0.1:9/city.png">' }
            ]
        }

        function test_outsideTextsShownAsTheyCome(data) {
            network.reset()
            var route = { name: "7", fromto: "Парк - Вокзал", type: "bus" }
            if (data.field === "cityName")
                config.cityName = data.text
            else
                route[data.field] = data.text
            var board = createTemporaryObject(boardComponent, stage)
            thisBusStop.busStopRoutes = { 1: route }
            thisBusStop.busStopRoutesReceived()
            var name = { name: "routeText", fromto: "routeNameText", cityName: "cityNameText" }[data.field]
            var shown = cell(board, name)
            var expected = data.field === "cityName" ? "г. " + data.text : data.text
            compare(shown.text, expected)

            // As wide as the very same letters in the same type.
            var letters = createTemporaryObject(plainText, stage, {
                text: expected, font: shown.font, renderType: shown.renderType })
            fuzzyCompare(shown.contentWidth, letters.contentWidth, 1)

            // Markup laid out after the board fetches its image, so by then
            // the board's own image would have been asked for too.
            var control = "http://127.0.0.1:9/control.png"
            createTemporaryObject(markupText, stage, { text: '<img src="' + control + '">' })
            tryVerify(function () { return network.requests.indexOf(control) >= 0 }, 10000)
            compare(network.requests, [control])
        }

        // The header's texts for fixed moments (the test runs in Moscow time).
        function test_clockTexts_data() {
            return [
                { tag: "Monday morning", date: new Date(2026, 0, 5, 9, 5, 7),
                  weekDay: "понедельник", day: "5 января", time: "09:05:07" },
                { tag: "last second of a Sunday", date: new Date(2026, 4, 31, 23, 59, 59),
                  weekDay: "воскресенье", day: "31 мая", time: "23:59:59" },
                { tag: "midnight", date: new Date(2026, 2, 1, 0, 0, 0),
                  weekDay: "воскресенье", day: "1 марта", time: "00:00:00" },
                { tag: "afternoon", date: new Date(2026, 11, 30, 13, 4, 0),
                  weekDay: "среда", day: "30 декабря", time: "13:04:00" },
                { tag: "noon", date: new Date(2026, 7, 15, 12, 0, 9),
                  weekDay: "суббота", day: "15 августа", time: "12:00:09" }
            ]
        }

        function test_clockTexts(data) {
            var board = createTemporaryObject(boardComponent, stage)
            board.showClock(data.date)
            compare(findChild(board, "weekDayText").text, data.weekDay)
            compare(findChild(board, "dateText").text, data.day)
            compare(findChild(board, "timeText").text, data.time)
        }

        // From its creation on the header shows the time of day, and goes on
        // showing it as the seconds pass.
        function test_clockRuns() {
            var board = createTemporaryObject(boardComponent, stage)
            var timeText = findChild(board, "timeText")
            function secondsShown() {
                var parts = timeText.text.split(":")
                return parts.length === 3 ? (+parts[0] * 60 + +parts[1]) * 60 + +parts[2] : NaN
            }
            // How far the shown time lags behind the time of day, in seconds.
            function lag() {
                var now = new Date()
                var seconds = (now.getHours() * 60 + now.getMinutes()) * 60 + now.getSeconds()
                return (seconds - secondsShown() + 86400) % 86400
            }
            tryVerify(function () { return timeText.text !== "" }, 10000)
            verify(lag() <= 2, timeText.text)
            var first = timeText.text
            tryVerify(function () { return timeText.text !== first }, 10000)
            verify(lag() <= 2, timeText.text)
        }

        // What a passenger sees of the rows: a green band edged in grey, a
        // grey disc with a white pictogram of the vehicle type, the direction
        // on a light bar, and the city's name in the footer.
        function test_rowsAsDrawn() {
            config.cityName = "ОРЕНБУРГ"
            config.scheduleVisibleRoutesCount = 5
            config.scheduleScaleFactor = 1
            var board = createTemporaryObject(boardComponent, stage)
            var types = ["bus", "tbus", "tram", "shuttle", ""]
            thisBusStop.busStopRoutes = {
                1: { name: "5", fromto: "Вокзал - Северный посёлок", type: types[0] },
                2: { name: "12", fromto: "Площадь Ленина - Аэропорт через Южный микрорайон и Промзону", type: types[1] },
                3: { name: "3", fromto: "Депо - Центральный рынок", type: types[2] },
                4: { name: "47к", fromto: "Больница - Набережная", type: types[3] },
                5: { name: "8", fromto: "Парк - Вокзал", type: types[4] }
            }
            thisBusStop.busStopRoutesReceived()
            compare(board.height, 450)

            // Header, label and column titles take 50 px each, then the rows.
            function rowTop(row) { return 150 + 50 * row }
            // The type column spans x 100 to 220: the disc of 40 px is centred there.
            var discX = 160
            function near(color, expected, tolerance) {
                return Math.abs(color.r - expected.r) * 255 <= tolerance
                    && Math.abs(color.g - expected.g) * 255 <= tolerance
                    && Math.abs(color.b - expected.b) * 255 <= tolerance
            }
            var grey = Qt.rgba(0x58 / 255, 0x59 / 255, 0x5b / 255, 1)
            var image = null
            tryVerify(function () {
                if (findChild(board, "timeText").text === "")
                    return false
                image = grabImage(board)
                return near(image.pixel(discX - 18, rowTop(4) + 25), grey, 12)
            }, 10000, "the clock shown and the last row's disc drawn")
            image.save("board.png")

            for (var row = 0; row < 5; ++row) {
                var top = rowTop(row)
                // Band: grey at the top edge, green inside, at both ends.
                verify(near(image.pixel(4, top), grey, 16), "grey edge, row " + row)
                verify(near(image.pixel(4, top + 25), Qt.rgba(0x46 / 255, 0x98 / 255, 0x4c / 255, 1), 16),
                       "green band, row " + row + ": " + image.pixel(4, top + 25))
                verify(near(image.pixel(715, top + 25), Qt.rgba(0x46 / 255, 0x98 / 255, 0x4c / 255, 1), 16),
                       "green band at the right, row " + row)
                // The light direction bar, left of its text.
                verify(near(image.pixel(355, top + 5), Qt.rgba(0xe6 / 255, 0xe7 / 255, 0xe8 / 255, 1), 8),
                       "direction bar, row " + row)
                // The disc, and inside it a white pictogram.
                verify(near(image.pixel(discX - 18, top + 25), grey, 12), "disc, row " + row)
                var white = 0
                for (var x = discX - 17; x <= discX + 17; ++x) {
                    for (var y = top + 8; y <= top + 42; ++y) {
                        if (near(image.pixel(x, y), Qt.rgba(1, 1, 1, 1), 40))
                            ++white
                    }
                }
                verify(white > 100, "pictogram of \"" + types[row] + "\": " + white + " white pixels")
            }

            // The footer: dark, with white letters in its middle.
            var footerTop = rowTop(5)
            verify(near(image.pixel(5, footerTop + 25), Qt.rgba(0x5c / 255, 0x5d / 255, 0x5f / 255, 1), 8))
            var letters = 0
            for (var fx = 300; fx < 420; ++fx) {
                if (near(image.pixel(fx, footerTop + 25), Qt.rgba(1, 1, 1, 1), 60))
                    ++letters
            }
            verify(letters > 5, "city name drawn: " + letters)
        }
    }
}
