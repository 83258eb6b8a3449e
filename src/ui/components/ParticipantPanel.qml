import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarnwick

// Who is in the joined voice room: the player first, then the others in the order they
// joined, each with a speaking ring and a muted microphone when they send no sound.
ColumnLayout {
    id: root
    required property var pageState
    objectName: "participantPanel"
    visible: root.pageState.voiceRoomPresent
    spacing: 6
    Accessible.role: Accessible.List
    Accessible.name: "Participants de la salle vocale"

    RowLayout {
        spacing: 8
        Layout.fillWidth: true
        Label {
            objectName: "panelRoomName"
            text: root.pageState.voiceRoomName
            font.weight: 700
            visible: text.length > 0
        }
        Label {
            objectName: "weakConnection"
            text: "Connexion voix faible."
            color: Theme.error
            visible: root.pageState.voiceWeakConnection
        }
    }

    Repeater {
        objectName: "participantRows"
        model: root.pageState.voiceParticipants
        delegate: RowLayout {
            id: row
            required property string identity
            required property string displayName
            required property bool local
            required property bool speaking
            required property bool muted
            objectName: "participant_" + identity
            spacing: 8
            Layout.fillWidth: true
            Accessible.role: Accessible.ListItem
            Accessible.name: row.displayName + (row.local ? " (vous)" : "")
                             + (row.speaking ? ", parle" : "") + (row.muted ? ", micro coupé" : "")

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
            MaterialIcon {
                objectName: "mutedIcon"
                icon: Icons.micOff
                color: Theme.textOnSurfaceVariant
                visible: row.muted
                Accessible.name: "Micro coupé"
            }
        }
    }

    Label {
        objectName: "aloneText"
        text: "Personne d'autre dans cette salle."
        color: Theme.textOnSurfaceVariant
        visible: root.pageState.voiceAlone
    }
}
