import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A title and a switch on one row, without inner margins. `toggled` carries the value
// the user asked for; the shown value follows `checked` from the page state. The switch
// is named by the title and toggles with Space, Return or Enter.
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
        Accessible.ignored: true
    }
    Switch {
        id: control
        objectName: "switch"
        checked: root.checked
        padding: 0
        Accessible.name: root.title
        Keys.onReturnPressed: root.toggled(!root.checked)
        Keys.onEnterPressed: root.toggled(!root.checked)
        Accessible.onToggleAction: root.toggled(!root.checked)
        Accessible.onPressAction: root.toggled(!root.checked)
        onToggled: {
            const wanted = control.checked
            control.checked = Qt.binding(() => root.checked)
            root.toggled(wanted)
        }
        FocusRing {
            around: control.indicator
            visible: control.visualFocus
            radius: height / 2
        }
    }
}
