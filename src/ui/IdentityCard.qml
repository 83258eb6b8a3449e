import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarnwick

// A look of its own: the highest surface container at 45 % opacity, flat, radius 18.
Rectangle {
    id: root
    required property EventSession session
    objectName: "identityCard"
    Accessible.role: Accessible.Grouping
    Accessible.name: "Identité"

    Layout.fillWidth: true
    implicitHeight: column.implicitHeight + 36
    radius: 18
    color: Qt.rgba(Theme.surfaceContainerHighest.r, Theme.surfaceContainerHighest.g,
                   Theme.surfaceContainerHighest.b, 0.45)

    ColumnLayout {
        id: column
        x: 18
        y: 18
        width: parent.width - 36
        spacing: 0

        Label { text: "Identité"; font.pixelSize: 18; font.weight: 700 }
        Gap { size: 8 }
        Label {
            objectName: "eventLine"
            text: "Événement : " + root.session.eventName
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Label {
            objectName: "userLine"
            text: "Utilisateur : " + root.session.userLabel
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }
}
