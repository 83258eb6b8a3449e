import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarnwick

// One person of the room panel: speaking ring, name, muted microphone; for the player the
// level of their microphone in a call, and for each other participant a volume of their
// own (0 to 200 %) where the platform can give one.
// The row's layout sits in a plain item: a layout placed straight in the panel's layout
// leaves its arrangement to the panel, which in Qt 6.4 misses changes made while the page
// is first built (the volume control appearing once the row is given the page).
Item {
    id: row
    required property string identity
    required property string displayName
    required property bool local
    required property bool speaking
    required property bool muted
    required property real volume // 0..2
    // Set by the panel once the row is made: the devices for the microphone's level, the
    // room panel for the volumes.
    property AudioDevices devices: null
    property RoomPanel panel: null

    objectName: "participant_" + identity
    implicitWidth: content.implicitWidth
    implicitHeight: content.implicitHeight
    Layout.fillWidth: true
    Accessible.role: Accessible.ListItem
    Accessible.name: row.displayName + (row.local ? " (vous)" : "")
                     + (row.speaking ? ", parle" : "") + (row.muted ? ", micro coupé" : "")

    RowLayout {
        id: content
        anchors.fill: parent
        spacing: 8

        Rectangle {
            objectName: "speakingRing"
            implicitWidth: 14
            implicitHeight: 14
            radius: 7
            color: row.speaking ? Theme.primaryContainer : "transparent"
            border.width: row.speaking ? 3 : 1
            border.color: row.speaking ? Theme.primary : Theme.outlineVariant
        }
        Label {
            objectName: "participantName"
            text: row.displayName + (row.local ? " (vous)" : "")
            font.weight: row.local ? 700 : 400
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
        // The player's own microphone, as the call records it: "am I heard?" at a glance.
        ProgressBar {
            objectName: "microphoneLevel"
            visible: row.local && row.devices !== null && row.devices.microphoneLevelShown
            from: 0
            to: 1
            // Read on the player's row only: the others need not follow twenty changes a second.
            value: row.local && row.devices !== null ? row.devices.microphoneLevel : 0
            focusPolicy: Qt.NoFocus
            Layout.preferredWidth: 120
            Accessible.name: "Niveau du micro"
            // Qt 6.4 gives a progress bar no accessible value: the level is said in tens of
            // percent, which also spares a screen reader twenty changes a second.
            Accessible.description: Math.round(value * 10) * 10 + " %"
        }
        MaterialIcon {
            objectName: "mutedIcon"
            icon: Icons.micOff
            color: Theme.textOnSurfaceVariant
            visible: row.muted
            Accessible.name: "Micro coupé"
        }
        // In percent, so that keys step by 5 and a screen reader reads the percentage.
        Slider {
            id: volumeControl
            objectName: "participantVolume"
            visible: !row.local && row.panel !== null && row.panel.participantVolumeAvailable
            from: 0
            to: 200
            stepSize: 5
            snapMode: Slider.SnapAlways
            value: Math.round(row.volume * 100)
            Layout.preferredWidth: 160
            Accessible.name: "Volume de " + row.displayName
            onMoved: row.panel.moveParticipantVolume(row.identity, Math.round(volumeControl.value) / 100)
            // Saved once the control is let go (mouse or key), not at every step.
            onPressedChanged: if (!volumeControl.pressed) row.panel.endParticipantVolumeMove()
            FocusRing { around: volumeControl.handle; visible: volumeControl.visualFocus; radius: width / 2 }
        }
        Label {
            id: volumeText
            objectName: "participantVolumeText"
            visible: volumeControl.visible
            text: Math.round(volumeControl.value) + " %"
            horizontalAlignment: Text.AlignRight
            // Wide enough for "200 %": the slider does not shift as the number grows.
            Layout.preferredWidth: volumeWidth.advanceWidth
            Accessible.ignored: true // the slider carries the value
            TextMetrics { id: volumeWidth; font: volumeText.font; text: "200 %" }
        }
    }
}
