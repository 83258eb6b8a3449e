import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// The card shared by the event, game connection and voice cards: theme colour and
// shape, elevation 1, padding 18, items aligned left.
Pane {
    id: root
    default property alias content: column.data
    Layout.fillWidth: true
    Material.elevation: root.GraphicsInfo.api === GraphicsInfo.Software ? 0 : 1
    padding: 18

    ColumnLayout {
        id: column
        width: root.availableWidth
        spacing: 0
    }

    // The software scene graph draws no shadow, nor what Material draws through one: there
    // the card keeps its tone without elevation and an outline marks its edge.
    Rectangle {
        parent: root
        anchors.fill: parent
        visible: root.GraphicsInfo.api === GraphicsInfo.Software
        color: "transparent"
        border.color: Theme.outlineVariant
        radius: 4
    }
}
