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

    BusStopInfoDvkModel {
        id: thisBusStop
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
        onMapLoaded: thisBusStop.platformId = config.stationPlatformId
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
