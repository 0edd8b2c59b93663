import QtQuick 2.8
import "js/DateFormat.js" as DateFormat

// A small clock: weekday, date and time in pale yellow, on a transparent
// ground, ticking with the seconds.
Item {
    id: timeElement

    property date now: new Date()
    property color textColor: "#fff5b0"
    property int fontSize: 16

    implicitWidth: row.implicitWidth
    implicitHeight: row.implicitHeight

    Timer {
        interval: 900
        running: true
        repeat: true
        triggeredOnStart: true
        onTriggered: timeElement.now = new Date()
    }

    Row {
        id: row
        spacing: 8

        Text {
            color: timeElement.textColor
            font.pixelSize: timeElement.fontSize
            text: timeElement.now.format("ddd")
        }
        Text {
            color: timeElement.textColor
            font.pixelSize: timeElement.fontSize
            text: timeElement.now.format("d mmmm").toUpperCase()
        }
        Text {
            color: timeElement.textColor
            font.pixelSize: timeElement.fontSize
            font.bold: true
            text: timeElement.now.format("HH:MM:ss")
        }
    }
}
