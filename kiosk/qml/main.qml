import QtQuick 2.8
import QtQuick.Window 2.2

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

    onFrameSwapped: stateNotifier.drawState = 1

    Component.onCompleted: {
        if (("stayOnTop" in config) && config.stayOnTop === 1)
            flags = flags | Qt.WindowStaysOnTopHint
    }
}
