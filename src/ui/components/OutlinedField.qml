import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tarnwick

// One-line text field with an outlined border and its label on the border, an
// optional note under it and an optional trailing icon button with a tooltip.
// The text and cursor live in `model` (an EditableText of the page state).
ColumnLayout {
    id: root
    property EditableText model
    property string label
    property string note
    property bool masked: false
    property bool readOnly: false
    property string trailingIcon
    property string trailingTooltip
    property int inputMethodHints: Qt.ImhNone
    readonly property alias input: input
    signal trailingClicked()

    spacing: 4
    Layout.fillWidth: true

    Item {
        Layout.fillWidth: true
        implicitHeight: 56
        implicitWidth: 120

        Rectangle {
            anchors.fill: parent
            anchors.topMargin: 6
            radius: 4
            color: "transparent"
            border.width: input.activeFocus ? 2 : 1
            border.color: input.activeFocus ? Theme.primary : Theme.outline
        }

        Label {
            id: floatingLabel
            x: 12
            y: 0
            leftPadding: 4
            rightPadding: 4
            width: Math.min(implicitWidth, parent.width - 24)
            text: root.label
            font.pixelSize: 12
            elide: Text.ElideRight
            color: input.activeFocus ? Theme.primary : Theme.textOnSurfaceVariant
            background: Rectangle { color: Theme.surface }
        }

        TextInput {
            id: input
            objectName: "input"
            anchors.left: parent.left
            anchors.right: trailing.visible ? trailing.left : parent.right
            anchors.leftMargin: 16
            anchors.rightMargin: trailing.visible ? 4 : 16
            anchors.verticalCenter: parent.verticalCenter
            anchors.verticalCenterOffset: 3
            clip: true
            text: root.model ? root.model.text : ""
            readOnly: root.readOnly
            selectByMouse: true
            echoMode: root.masked ? TextInput.Password : TextInput.Normal
            passwordCharacter: "\u2022"
            passwordMaskDelay: 0
            inputMethodHints: root.inputMethodHints
            color: Theme.textOnSurface
            selectionColor: Theme.primaryContainer
            selectedTextColor: Theme.textOnPrimaryContainer
            font.pixelSize: 16
            onTextEdited: if (root.model) root.model.text = text
            onCursorPositionChanged: if (root.model) root.model.cursorPosition = cursorPosition
            Component.onCompleted: if (root.model) cursorPosition = root.model.cursorPosition
        }

        ToolButton {
            id: trailing
            objectName: "trailingButton"
            visible: root.trailingIcon !== ""
            anchors.right: parent.right
            anchors.rightMargin: 4
            anchors.verticalCenter: parent.verticalCenter
            anchors.verticalCenterOffset: 3
            contentItem: MaterialIcon { icon: root.trailingIcon; size: 20; color: Theme.textOnSurfaceVariant }
            ToolTip.visible: hovered
            ToolTip.text: root.trailingTooltip
            ToolTip.delay: 500
            onClicked: root.trailingClicked()
        }
    }

    Label {
        visible: root.note !== ""
        text: root.note
        leftPadding: 16
        font.pixelSize: 12
        color: Theme.textOnSurfaceVariant
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
}
