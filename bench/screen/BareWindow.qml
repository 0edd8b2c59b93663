import QtQuick 2.8
import QtQuick.Window 2.2
import QtWebEngine 1.7

// 720 x 1024 like the kiosk: the board's 450 px on top (header with a clock,
// label, title row, five rows, footer), the map below. The rows' times
// change every 2 s; with `slide` one name slides to and fro at 30 px a
// second, redrawn at every frame the display gives.
Window {
    width: 720
    height: 1024
    visible: true
    title: "BareWindow"

    Column {
        id: board
        width: parent.width

        Rectangle {
            width: parent.width; height: 50; color: "#5c5d5f"
            Text {
                id: clock
                anchors.centerIn: parent
                color: "white"; font.bold: true; font.pointSize: 18
            }
            Timer {
                interval: 900; running: true; repeat: true; triggeredOnStart: true
                onTriggered: clock.text = Qt.formatTime(new Date(), "hh:mm:ss")
            }
        }
        Rectangle { width: parent.width; height: 100; color: "#e6e7e9" }

        Repeater {
            id: rows
            model: 5
            Rectangle {
                property int minutes: index + 1
                width: board.width; height: 50; color: "#46984c"
                clip: true
                Text {
                    id: name
                    x: 20
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Северный микрорайон - Площадь Свободы - Вокзал " + index
                    color: "white"; font.bold: true; font.pointSize: 16
                    NumberAnimation on x {
                        running: slide && index === 0
                        from: 20; to: -200; duration: 220 / 30 * 1000
                        loops: Animation.Infinite
                    }
                }
                Text {
                    anchors.right: parent.right; anchors.rightMargin: 20
                    anchors.verticalCenter: parent.verticalCenter
                    text: minutes + " мин"
                    color: "white"; font.bold: true; font.pointSize: 14
                }
            }
        }
        Rectangle { width: parent.width; height: 50; color: "#5c5d5f" }
    }

    Timer {
        interval: 2000; running: true; repeat: true
        onTriggered: {
            for (var i = 0; i < rows.count; ++i)
                rows.itemAt(i).minutes = (rows.itemAt(i).minutes + i) % 30 + 1
        }
    }

    WebEngineView {
        anchors.top: board.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        url: "qrc:/bench/screen/bare_map.html?host=" + mapHost
    }
}
