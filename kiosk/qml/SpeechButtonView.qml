import QtQuick 2.0

// Guidance for the voice search, over the map area: how to name a
// destination, a microphone that is red while the recorder runs, and a
// warning when the speech was not understood.
Rectangle {
    id: speechButtonView
    color: "white"

    property real scaleFactor: ("scheduleScaleFactor" in config) ? config.scheduleScaleFactor : 1
    property alias warningText: warningText.text

    Image {
        id: imageIndicator
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.verticalCenter: parent.verticalCenter
        anchors.verticalCenterOffset: -100 * speechButtonView.scaleFactor
        sourceSize.width: 250 * speechButtonView.scaleFactor
        sourceSize.height: 250 * speechButtonView.scaleFactor
        source: speechButton.recording ? "img/mic_rec.svg" : "img/mic.svg"
    }

    Text {
        id: instructionText
        anchors.top: imageIndicator.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        // The block as a whole is centred; a line wider than the panel (at a
        // large scale) wraps within it instead of running off both edges.
        width: Math.min(implicitWidth, parent.width)
        wrapMode: Text.WordWrap
        font.pointSize: 16 * speechButtonView.scaleFactor
        text: "Удерживая кнопку, назовите пункт назначения<br>"
              + "<ul>"
              + "<li><b>\"остановка... \"</b> - поиск остановки<br></li>"
              + "<li><b>\"адрес... \"</b> - поиск адреса<br></li>"
              + "<li><b>\"... \"</b> - поиск места/организации</li>"
              + "</ul>"
    }

    Text {
        id: warningText
        anchors.top: instructionText.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        font.pointSize: 18 * speechButtonView.scaleFactor
        color: "red"
        text: ""
    }
}
