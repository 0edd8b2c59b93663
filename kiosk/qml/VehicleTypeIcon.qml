import QtQuick 2.8

// The vehicle-type cell of the board: a grey disc with the white pictogram of
// the type ("bus", "tbus", "tram", "shuttle").
Item {
    id: icon

    property string vehType: "bus"

    Rectangle {
        id: disc
        anchors.centerIn: parent
        width: Math.min(icon.width, icon.height) * 0.8
        height: width
        radius: width / 2
        color: "#58595b"

        Image {
            anchors.fill: parent
            anchors.margins: 3
            fillMode: Image.PreserveAspectFit
            sourceSize.width: icon.width
            sourceSize.height: icon.height
            source: "img/" + (icon.vehType.length > 0 ? icon.vehType : "bus") + "_white.svg"
        }
    }
}
