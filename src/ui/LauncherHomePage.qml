import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tarnwick

// The one page: application bar, a centred scrolling column at most 920 wide, and the
// status line at the foot of the window.
Page {
    id: root
    required property LauncherHomePageState pageState
    // The narrowest width at which the application bar's title and button stay whole side by side.
    readonly property int narrowestWidth: Math.ceil(16 + appBarTitle.implicitWidth + 24
                                                    + copyDiagnosticsButton.implicitWidth + 16)

    header: ToolBar {
        Material.background: Theme.surface
        Material.foreground: Theme.textOnSurface
        Material.elevation: 0
        height: 64

        Row {
            id: appBarTitle
            objectName: "appBarTitle"
            anchors.verticalCenter: parent.verticalCenter
            x: 16
            spacing: 10
            Image {
                source: "qrc:/Tarnwick/assets/icons/tarnwick_logo.png"
                height: 28
                fillMode: Image.PreserveAspectFit
                sourceSize.height: 56
                anchors.verticalCenter: parent.verticalCenter
                Accessible.ignored: true
            }
            Label {
                text: "Tarnwick Dudevod"
                font.pixelSize: 22
                anchors.verticalCenter: parent.verticalCenter
            }
        }
        // What a participant sends to the organisers when something goes wrong.
        IconLabelButton {
            id: copyDiagnosticsButton
            objectName: "copyDiagnosticsButton"
            anchors.verticalCenter: parent.verticalCenter
            anchors.right: parent.right
            anchors.rightMargin: 16
            outlined: true
            iconGlyph: Icons.copy
            text: "Copier le diagnostic"
            onClicked: root.pageState.pressCopyDiagnostics()
        }
    }

    footer: StatusFooter {
        message: root.pageState.statusMessage
        maximumHeight: root.Window.height * 0.4
    }

    Flickable {
        id: scroller
        objectName: "scroller"
        anchors.fill: parent
        contentWidth: width
        contentHeight: body.height
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        // Brings a control that takes the keyboard focus into view, with some room around it.
        function reveal(item: Item) {
            let inside = item
            while (inside && inside !== scroller.contentItem)
                inside = inside.parent
            if (!inside)
                return
            const area = item.mapToItem(scroller.contentItem, 0, 0, item.width, item.height)
            const room = 24
            if (area.y - room < scroller.contentY)
                scroller.contentY = Math.max(0, area.y - room)
            else if (area.y + area.height + room > scroller.contentY + scroller.height)
                scroller.contentY = Math.max(0, Math.min(scroller.contentHeight - scroller.height,
                                                         area.y + area.height + room - scroller.height))
        }

        Connections {
            target: root.Window.window
            function onActiveFocusItemChanged() {
                const item = root.Window.window.activeFocusItem
                if (item)
                    scroller.reveal(item)
            }
        }

        Item {
            id: body
            objectName: "bodyColumn"
            width: Math.min(920, scroller.width)
            x: (scroller.width - width) / 2
            height: column.implicitHeight + 40

            ColumnLayout {
                id: column
                x: 20
                y: 20
                width: parent.width - 40
                spacing: 0

                EventCard { session: root.pageState.session }
                Gap { size: 14 }
                IdentityCard { session: root.pageState.session }
                Gap { size: 14 }
                GameConnectionCard { game: root.pageState.game }
                Gap { size: 14 }
                VoiceCard {
                    voice: root.pageState.voice
                    panel: root.pageState.roomPanel
                    devices: root.pageState.audioDevices
                    keys: root.pageState.pushToTalk
                }
                Gap { size: 24 }
                Image {
                    source: "qrc:/Tarnwick/assets/icons/tarnwick_logo.png"
                    Layout.preferredHeight: 64
                    Layout.preferredWidth: 64 * (sourceSize.width / Math.max(1, sourceSize.height))
                    Layout.alignment: Qt.AlignHCenter
                    fillMode: Image.PreserveAspectFit
                    Accessible.ignored: true
                }
                Gap { size: 16 }
            }
        }
    }

    // Status changes are spoken by screen readers, in the order they read the screen.
    Announcer {
        objectName: "announcer"
        texts: [root.pageState.voice.presenceStatus, root.pageState.voice.voiceStatus, root.pageState.statusMessage]
    }
}
