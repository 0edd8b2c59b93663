import QtQuick 2.8
import QtQuick.Window 2.2
import QtMultimedia 5.8

Window {
    id: mainWindow

    x: ("windowX" in config) ? config.windowX : 0
    y: ("windowY" in config) ? config.windowY : 0
    width: ("windowWidth" in config) ? config.windowWidth : 720
    height: ("windowHeight" in config) ? config.windowHeight : 1024
    visible: true
    flags: config.frameless ? Qt.FramelessWindowHint : Qt.Window
    visibility: config.fullscreen ? "FullScreen" : "Windowed"
    title: qsTr("PaviloOrq")

    // Every rendered frame is one beat of the drawing channel that the
    // watchdog watches.
    onFrameSwapped: stateNotifier.drawState = 1

    Component.onCompleted: {
        if (("stayOnTop" in config) && config.stayOnTop === 1)
            flags = flags | Qt.WindowStaysOnTopHint
    }

    Connections {
        target: emergencyCaller
        function onPressed() { emergencyCallView.show() }
        function onAborted() { emergencyCallView.hide() }
        function onCallStateChanged(stateText) {
            if (stateText === "CALLING")
                emergencyCallView.state = "calling"
            else if (stateText === "CONFIRMED")
                emergencyCallView.state = "connected"
            else if (stateText === "DISCONNCTD")
                emergencyCallView.hide()
        }
        function onRegistrationStateChanged(registrationState) {
            stateNotifier.n112State = registrationState
        }
    }

    Connections {
        target: speechButton
        function onPressed() { speechButtonView.show() }
        function onRecordRecognized(text) {
            speechButtonView.hide()
            mapView.findRoute(text)
            stateNotifier.speechRecognitionState = 1
        }
        function onRecordUnrecognized(asked) {
            console.log("UNRECOGNIZED")
            speechButtonView.warningText = "Объект не найден, повторите попытку"
            // The channel tells how the service fares. A recording refused
            // without asking it (too short, silent, too long, no service
            // configured) is the passenger's doing and tells nothing of it.
            if (asked)
                stateNotifier.speechRecognitionState = -1
        }
    }

    BusStopInfoDvkModel {
        id: thisBusStop
    }

    // The overlays are shown by raising them over the map page and hidden by
    // putting them back under it. Under the page they are not seen, so they
    // are not drawn either: every frame of the window would paint them in
    // full beneath the page.
    EmergencyCallView {
        id: emergencyCallView
        objectName: "emergencyCallView"
        anchors.fill: mapView
        visible: z > 0

        function show() {
            z = 5
            if (state === "disconnected")
                state = "initial"
            else if (state === "initial")
                emergencyCallViewShowTimer.restart()
        }

        function hide() {
            state = "disconnected"
            z = -2
        }

        // The instructions go away by themselves when no call was started.
        Timer {
            id: emergencyCallViewShowTimer
            interval: 15000
            repeat: false
            running: emergencyCallView.state === "initial"
            onTriggered: emergencyCallView.hide()
        }
    }

    SpeechButtonView {
        id: speechButtonView
        objectName: "speechButtonView"
        anchors.fill: mapView
        visible: z > 0

        function show() {
            z = 2
            warningText = ""
            indicatorTimer.restart()
        }

        function hide() {
            z = 0
            warningText = ""
            indicatorTimer.stop()
        }

        Timer {
            id: indicatorTimer
            interval: 15000
            repeat: false
            running: false
            onTriggered: speechButtonView.hide()
        }
    }

    ScheduleView {
        id: scheduleView
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
    }

    MapView {
        id: mapView
        anchors.top: scheduleView.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        // Without a stationPlatformId the board stays empty for the whole
        // run: the int property is not handed the nothing it cannot hold.
        onMapLoaded: {
            if (config.stationPlatformId !== undefined && config.stationPlatformId !== null)
                thisBusStop.platformId = config.stationPlatformId
        }
    }

    AdvertismentPlayer {
        id: advertismentPlayer
        objectName: "advertismentPlayer"
        anchors.fill: mapView
        anchors.margins: 10
        // No voice search while a clip plays: the video covers its overlay.
        onIsPlayingChanged: {
            speechButton.setEnabled(!isPlaying)
            z = isPlaying ? 3 : 0
        }
    }

    // Plays the arrival announcements that the board queues.
    Audio {
        id: arrivalAnnouncer
        objectName: "arrivalAnnouncer"
        autoPlay: true
        volume: 0.5
        playlist: Playlist {}
        // The player reports a stop after every item; only after the last
        // one is the queue done with. A file that cannot be played (missing,
        // broken) is skipped, and when it was the last one the playlist has
        // already moved on to no current item by the time the stop comes:
        // that queue is done with too, or a later play() would start it over.
        onStopped: {
            if (playlist.currentIndex === -1 || playlist.currentIndex + 1 === playlist.itemCount)
                playlist.clear()
        }
    }
}
