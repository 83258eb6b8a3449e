import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// A button with a leading Material icon. `outlined` draws the Material 3 outlined
// variant (Qt 6.4's Material style has none of its own); otherwise it is filled.
// Space, Return and Enter press it; its accessible name is its text.
Button {
    id: root
    property string iconGlyph
    property bool outlined: false

    highlighted: !outlined
    flat: outlined
    font.capitalization: Font.MixedCase
    leftPadding: 16
    rightPadding: 20

    Keys.onReturnPressed: if (root.enabled) root.clicked()
    Keys.onEnterPressed: if (root.enabled) root.clicked()
    // A screen reader's "press" reaches Qt 6.4's buttons without clicking them.
    Accessible.onPressAction: if (root.enabled) root.clicked()

    contentItem: RowLayout {
        spacing: 8
        MaterialIcon {
            icon: root.iconGlyph
            color: root.enabled ? (root.outlined ? Theme.primary : Theme.textOnPrimary) : Theme.textOnSurface
            opacity: root.enabled ? 1 : 0.38
        }
        Label {
            text: root.text
            font: root.font
            color: root.enabled ? (root.outlined ? Theme.primary : Theme.textOnPrimary) : Theme.textOnSurface
            opacity: root.enabled ? 1 : 0.38
            elide: Text.ElideRight
            Layout.fillWidth: true
            Accessible.ignored: true
        }
    }

    Rectangle {
        visible: root.outlined
        parent: root.background
        anchors.fill: parent
        radius: height / 2
        color: "transparent"
        border.width: 1
        border.color: root.enabled ? Theme.outline : Theme.outlineVariant
    }

    FocusRing {
        around: root.background
        visible: root.visualFocus
        radius: root.outlined ? height / 2 : 5
    }
    // Material draws the filled background through a shadow effect, which the software
    // scene graph skips along with the background: draw it plain there.
    Binding {
        target: root.background ? root.background.layer : null
        property: "enabled"
        value: false
        when: root.GraphicsInfo.api === GraphicsInfo.Software
    }
}
