import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tarnwick

// One-line text field with an outlined border and its label on the border, an
// optional note under it and an optional trailing icon button with a tooltip.
// The text and cursor live in `model` (an EditableText of the page state).
//
// A masked field never holds its secret: Qt 6.4 hands a password field's real text to
// every accessibility client (its text, value and change events), so the input holds one
// bullet per character and each edit is carried over to the model (see takeEdit).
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
    // A text the field shows whole however narrow its row gets (for example the widest port).
    property string widestText
    readonly property alias input: input
    signal trailingClicked()
    // Enter or Return in the field.
    signal accepted()

    spacing: 4
    Layout.fillWidth: true
    // Room for `widestText` and the cursor after it, or the input scrolls its first character away.
    Layout.minimumWidth: root.widestText === "" ? 0
                         : input.anchors.leftMargin + Math.ceil(widest.advanceWidth) + input.cursorRectangle.width + 1
                           + input.anchors.rightMargin
                           + (trailing.visible ? trailing.width + trailing.anchors.rightMargin : 0)

    TextMetrics {
        id: widest
        font: input.font
        text: root.widestText
    }

    readonly property string bullet: "\u2022"

    // The secret after an edit of its bullets. `shown` is the input's text right after the
    // edit and `cursor` its cursor: the characters that are not bullets were typed or pasted
    // as one run ending at the cursor, and replaced whatever the edit removed there.
    function takeEdit(secret: string, shown: string, cursor: int): string {
        let typed = ""
        for (let i = 0; i < shown.length; ++i) {
            if (shown[i] !== root.bullet)
                typed += shown[i]
        }
        const start = cursor - typed.length
        const removed = secret.length - (shown.length - typed.length)
        return secret.slice(0, start) + typed + secret.slice(start + removed)
    }

    Item {
        Layout.fillWidth: true
        implicitHeight: 56
        implicitWidth: 120

        Rectangle {
            objectName: "frame"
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
            // The field itself carries the label.
            Accessible.ignored: true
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
            activeFocusOnTab: true
            text: !root.model ? "" : root.masked ? root.bullet.repeat(root.model.text.length) : root.model.text
            readOnly: root.readOnly
            selectByMouse: true
            inputMethodHints: root.masked ? root.inputMethodHints | Qt.ImhHiddenText | Qt.ImhSensitiveData
                                            | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                                          : root.inputMethodHints
            color: Theme.textOnSurface
            selectionColor: Theme.primaryContainer
            selectedTextColor: Theme.textOnPrimaryContainer
            font.pixelSize: 16
            onTextEdited: {
                if (!root.model)
                    return
                if (!root.masked) {
                    root.model.text = text
                    return
                }
                const cursor = input.cursorPosition
                root.model.text = root.takeEdit(root.model.text, input.text, cursor)
                input.cursorPosition = cursor
            }
            // Undo would bring back bullets whose characters are no longer known.
            Keys.onPressed: (event) => {
                if (root.masked && (event.matches(StandardKey.Undo) || event.matches(StandardKey.Redo)))
                    event.accepted = true
            }
            onCursorPositionChanged: if (root.model) root.model.cursorPosition = cursorPosition
            onAccepted: root.accepted()
            Component.onCompleted: if (root.model) cursorPosition = root.model.cursorPosition

            Accessible.role: Accessible.EditableText
            Accessible.name: root.masked ? root.label + ", masqué" : root.label
            Accessible.description: root.note
            Accessible.readOnly: root.readOnly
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
            ToolTip.visible: hovered || visualFocus
            ToolTip.text: root.trailingTooltip
            ToolTip.delay: 500
            Accessible.name: root.trailingTooltip
            Accessible.ignored: !trailing.visible
            Keys.onReturnPressed: trailing.clicked()
            Keys.onEnterPressed: trailing.clicked()
            Accessible.onPressAction: trailing.clicked()
            onClicked: root.trailingClicked()
            FocusRing { visible: trailing.visualFocus; radius: width / 2; gap: 0 }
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
        // Read as the field's description.
        Accessible.ignored: true
    }
}
