import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarnwick

// The status line, kept in view at the foot of the window whatever the scroll position.
// Its text lines up with the cards' column; a text too tall for the footer scrolls
// inside it. A failure shows in the theme's error colour with an error icon.
Rectangle {
    id: root
    required property string message
    // The most of the window the footer may take before its text scrolls.
    property real maximumHeight: 300
    // Failure texts start with "Erreur" or say that something is missing or unavailable.
    readonly property bool failure: /^(Erreur|Voice presence erreur)\b|\bintrouvable\b|\bindisponible\b/.test(root.message)

    objectName: "statusBar"
    implicitHeight: Math.min(line.implicitHeight + 24, root.maximumHeight) + 1
    color: Theme.surfaceContainer
    Accessible.role: Accessible.StatusBar
    Accessible.name: "Statut"

    Rectangle {
        width: parent.width
        height: 1
        color: Theme.outlineVariant
    }

    Flickable {
        id: scroller
        objectName: "statusScroller"
        // Same width and centring as the cards' column, inside its padding of 20.
        width: Math.min(920, root.width) - 40
        x: (root.width - width) / 2
        y: 1
        height: root.height - 1
        contentWidth: width
        contentHeight: line.implicitHeight + 24
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        RowLayout {
            id: line
            y: 12
            width: scroller.width
            spacing: 8

            MaterialIcon {
                objectName: "statusIcon"
                visible: root.failure
                icon: Icons.error
                size: 20
                color: Theme.error
                Layout.alignment: Qt.AlignTop
            }
            Label {
                objectName: "statusLine"
                text: root.message
                font.weight: 600
                color: root.failure ? Theme.error : Theme.textOnSurface
                wrapMode: Text.Wrap
                Layout.fillWidth: true
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }
}
