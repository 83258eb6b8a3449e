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
        // Material's indicator holds its track, then its handle; the base type names neither.
        readonly property Rectangle handle: control.indicator && control.indicator.children.length > 1
                                            ? control.indicator.children[1] as Rectangle : null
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
        // Material draws the handle through a shadow effect, which the software scene graph
        // skips along with the handle: draw it plain there, with an edge against the card.
        Binding {
            target: control.handle ? control.handle.layer : null
            property: "enabled"
            value: false
            when: control.GraphicsInfo.api === GraphicsInfo.Software
        }
        Binding {
            target: control.handle ? control.handle.border : null
            property: "color"
            value: Theme.outline
            when: control.GraphicsInfo.api === GraphicsInfo.Software
        }
        Binding {
            target: control.handle ? control.handle.border : null
            property: "width"
            value: 1
            when: control.GraphicsInfo.api === GraphicsInfo.Software
        }
        FocusRing {
            around: control.indicator
            visible: control.visualFocus
            radius: height / 2
        }
    }
}
