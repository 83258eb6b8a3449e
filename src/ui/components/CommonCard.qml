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
    Material.elevation: 1
    padding: 18

    ColumnLayout {
        id: column
        width: root.availableWidth
        spacing: 0
    }
}
