import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// Drop-down list with an outlined border and its label on the border. `entries` holds
// {deviceId, text}; `selectedIndex` is -1 when the selection is not among them (no choice
// shown). Long texts end in an ellipsis. From the keyboard, Up and Down choose the
// previous or next entry; Space opens the list, where the arrows move and Return chooses.
Item {
    id: root
    property string label
    property var entries: []
    property int selectedIndex: -1
    readonly property alias comboBox: combo
    signal chosen(string value)

    implicitHeight: 56
    implicitWidth: 160
    enabled: entries.length > 0

    ComboBox {
        id: combo
        objectName: "comboBox"
        anchors.fill: parent
        anchors.topMargin: 6
        model: root.entries
        textRole: "text"
        valueRole: "deviceId"
        currentIndex: root.selectedIndex
        flat: true
        font.capitalization: Font.MixedCase
        // ComboBox picks its first entry when its model changes; what is shown follows the
        // page state's selection alone.
        displayText: root.selectedIndex >= 0 && root.selectedIndex < root.entries.length
                     ? root.entries[root.selectedIndex].text : ""
        Accessible.name: root.label
        background: Rectangle {
            objectName: "frame"
            radius: 4
            color: "transparent"
            border.width: combo.activeFocus ? 2 : 1
            border.color: !root.enabled ? Theme.outlineVariant : combo.activeFocus ? Theme.primary : Theme.outline
        }
        contentItem: Label {
            leftPadding: 16
            rightPadding: combo.indicator.width
            text: combo.displayText
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
            color: Theme.textOnSurface
            Accessible.ignored: true
        }
        delegate: ItemDelegate {
            id: entry
            required property var modelData
            width: ListView.view.width
            text: entry.modelData.text
            contentItem: Label {
                text: entry.modelData.text
                elide: Text.ElideRight
                Accessible.ignored: true
            }
            highlighted: ListView.isCurrentItem
        }
        onActivated: (index) => {
            const id = root.entries[index].deviceId
            combo.currentIndex = Qt.binding(() => root.selectedIndex)
            root.chosen(id)
        }

        // Material draws the open list's background through a shadow effect, which the
        // software scene graph skips along with the background: the entries would lie bare
        // over the field and the controls below. There the background is drawn plain, with an
        // edge and a plain shadow.
        readonly property bool software: combo.GraphicsInfo.api === GraphicsInfo.Software
        readonly property Rectangle listBackground: combo.popup.background as Rectangle
        Binding {
            target: combo.listBackground ? combo.listBackground.layer : null
            property: "enabled"
            value: false
            when: combo.software
        }
        Binding {
            target: combo.listBackground ? combo.listBackground.border : null
            property: "color"
            value: Theme.outlineVariant
            when: combo.software
        }
        Binding {
            target: combo.listBackground ? combo.listBackground.border : null
            property: "width"
            value: 1
            when: combo.software
        }
        Rectangle {
            objectName: "listShadow"
            parent: combo.listBackground
            visible: combo.software && combo.listBackground !== null
            z: -1 // under the background
            anchors.fill: parent
            anchors.leftMargin: -1
            anchors.rightMargin: -1
            anchors.topMargin: 1
            anchors.bottomMargin: -4
            radius: 4
            color: "#33000000"
        }
    }

    Label {
        x: 12
        leftPadding: 4
        rightPadding: 4
        text: root.label
        font.pixelSize: 12
        color: Theme.textOnSurfaceVariant
        background: Rectangle { color: Theme.surface }
        Accessible.ignored: true
    }
}
