import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A title and a switch on one row, without inner margins. `toggled` carries the value
// the user asked for; the shown value follows `checked` from the page state.
RowLayout {
    id: root
    property string title
    property bool checked
    signal toggled(bool value)

    Layout.fillWidth: true
    spacing: 12

    Label {
        text: root.title
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    Switch {
        id: control
        objectName: "switch"
        checked: root.checked
        padding: 0
        onToggled: {
            const wanted = checked
            checked = Qt.binding(() => root.checked)
            root.toggled(wanted)
        }
    }
}
