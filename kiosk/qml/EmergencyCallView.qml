import QtQuick 2.0

// Guidance for the emergency call, over the map area: first how to place the
// call, then that it is ringing, then that the line is open.
Rectangle {
    id: emergencyCallView
    color: "white"
    state: "disconnected"

    property real scaleFactor: ("scheduleScaleFactor" in config) ? config.scheduleScaleFactor : 1

    Image {
        id: callImage
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.verticalCenter: parent.verticalCenter
        anchors.verticalCenterOffset: -100 * emergencyCallView.scaleFactor
        sourceSize.width: 250 * emergencyCallView.scaleFactor
        sourceSize.height: 250 * emergencyCallView.scaleFactor
        source: "img/call_init.svg"
    }

    Text {
        id: instructionText
        anchors.top: callImage.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        // A line wider than the panel (the long lines of the instructions in
        // a wide font, or at a large scale) wraps instead of running off both
        // edges of the window.
        width: parent.width
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignHCenter
        font.pointSize: 24 * emergencyCallView.scaleFactor
        text: ""
    }

    states: [
        State {
            name: "initial"
            PropertyChanges {
                target: instructionText
                text: "Вы собираетесь позвонить на номер \"112\".<br>"
                      + "Для вызова экстренных служб<br>"
                      + "продолжайте удерживать кнопку нажатой<br>"
                      + "до ответа оператора."
            }
            PropertyChanges { target: callImage; source: "img/call_init.svg" }
        },
        State {
            name: "calling"
            PropertyChanges { target: instructionText; text: "Ожидание отета..." }
            PropertyChanges { target: callImage; source: "img/calling.svg" }
        },
        State {
            name: "connected"
            PropertyChanges { target: instructionText; text: "Говорите" }
            PropertyChanges { target: callImage; source: "img/calling.svg" }
        },
        State {
            name: "disconnected"
            PropertyChanges { target: instructionText; text: "" }
            PropertyChanges { target: callImage; source: "img/call_init.svg" }
        }
    ]
}
