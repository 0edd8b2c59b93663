import QtQuick 2.8
import QtMultimedia 5.8
import QtTest 1.2

// The arrival announcer of the real main window: queued announcements play
// one after another, and the queue is emptied once its last one has played.
TestCase {
    id: testCase
    name: "ArrivalAnnouncer"
    when: windowShown

    property var window: null
    property var announcer: null
    property var board: null
    property var busStop: null
    property int highestIndexPlayed: -1
    // What the player did with each queued file, in order: "played NAME" at
    // the end of a file, "failed NAME" when it could not be played.
    property var outcomes: []

    Connections {
        target: announcer ? announcer.playlist : null
        function onCurrentIndexChanged() {
            testCase.highestIndexPlayed = Math.max(testCase.highestIndexPlayed,
                                                   announcer.playlist.currentIndex)
        }
    }

    Connections {
        target: announcer
        function onStatusChanged() {
            if (announcer.status === Audio.EndOfMedia)
                testCase.note("played")
        }
        function onError() { testCase.note("failed") }
    }

    function note(what) {
        var source = decodeURIComponent(String(announcer.playlist.currentItemSource))
        // Every file the board queues lies in "announces/" under the kiosk's
        // current directory.
        var folder = decodeURIComponent(currentDirectoryUrl + "announces/")
        var name = source.indexOf(folder) === 0 ? source.slice(folder.length) : "elsewhere: " + source
        outcomes.push(what + " " + name)
    }

    function initTestCase() {
        config.announceArrivalRoutes = true
        var component = Qt.createComponent("qrc:/main.qml")
        compare(component.status, Component.Ready, component.errorString())
        window = component.createObject(testCase)
        announcer = findChild(window, "arrivalAnnouncer")
        verify(announcer)
        board = findChild(window, "scheduleView")
        verify(board)
        // The transit client: the one child of the window with its signals.
        var items = window.contentItem.children
        for (var i = 0; i < items.length; ++i) {
            if (items[i].busStopRoutesReceived !== undefined)
                busStop = items[i]
        }
        verify(busStop)
    }

    function cleanupTestCase() {
        window.destroy()
    }

    function init() {
        // Whatever a failed test left queued does not play into the next.
        announcer.stop()
        announcer.playlist.clear()
        outcomes = []
        highestIndexPlayed = -1
    }

    function waitForQuietPlayer(timeout) {
        tryVerify(function () {
            return announcer.playlist.itemCount === 0 && announcer.playbackState === Audio.StoppedState
        }, timeout, "queue emptied and player stopped; so far: " + JSON.stringify(outcomes))
    }

    function test_queueEmptiedAfterLastItem() {
        announcer.playlist.addItem("file://" + tones[0])
        announcer.playlist.addItem("file://" + tones[1])
        announcer.play()
        tryCompare(announcer.playlist, "itemCount", 0, 10000)
        // Both were played: the queue was not emptied after the first one.
        compare(highestIndexPlayed, 1)
        compare(announcer.playbackState, Audio.StoppedState)
    }

    // The board queues the arriving routes' files from the current directory;
    // a missing file is skipped, the others play once each, in board order,
    // and whether the last one played or failed the queue ends empty, so a
    // later forecast plays only its own new arrivals.
    function test_boardAnnouncementsFromTheCurrentDirectory() {
        busStop.busStopRoutes = {
            1: { name: "10", fromto: "Вокзал - Депо", type: "bus" },
            2: { name: "7", fromto: "Парк - Рынок", type: "tbus" },
            3: { name: "3а", fromto: "Депо - Порт", type: "tram" },
            4: { name: "47к", fromto: "Больница - Набережная", type: "shuttle" },
            5: { name: "99", fromto: "Аэропорт - Центр", type: "bus" }
        }
        busStop.busStopRoutesReceived()

        busStop.forecasts = { 1: 10, 2: 20, 3: 30 }
        busStop.busStopArrivalsReceived()
        waitForQuietPlayer(30000)
        compare(outcomes, ["played bus_10.mp3", "failed tbus_7.mp3", "played tram_3а.mp3"])

        busStop.forecasts = { 1: 10, 2: 20, 3: 30, 4: 40, 5: 50 }
        busStop.busStopArrivalsReceived()
        tryVerify(function () { return outcomes.length >= 5 }, 30000, JSON.stringify(outcomes))
        waitForQuietPlayer(30000)
        compare(outcomes, ["played bus_10.mp3", "failed tbus_7.mp3", "played tram_3а.mp3",
                           "played shuttle_47к.mp3", "failed bus_99.mp3"])
    }
}
