import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarnwick

// Who is in the joined voice room: the player first, then the others in the order they
// joined, each with a speaking ring and a muted microphone when they send no sound. Each
// other participant has a volume of their own, where the platform can give one.
ColumnLayout {
    id: root
    required property RoomPanel panel
    // The microphone's level on the player's row.
    required property AudioDevices devices
    objectName: "participantPanel"
    visible: root.panel.present
    spacing: 6
    Accessible.role: Accessible.List
    Accessible.name: "Participants de la salle vocale"

    RowLayout {
        spacing: 8
        Layout.fillWidth: true
        Label {
            objectName: "panelRoomName"
            text: root.panel.roomName
            font.weight: 700
            visible: text.length > 0
        }
        Label {
            objectName: "weakConnection"
            text: "Connexion voix faible."
            color: Theme.error
            visible: root.panel.weakConnection
        }
    }

    Repeater {
        objectName: "participantRows"
        model: root.panel.participants
        delegate: ParticipantRow {}
        // A delegate cannot name the panel in checked QML (Qt 6.4): each row is given the
        // devices and the panel as it is made, before it is drawn.
        onItemAdded: (index, item) => {
            const made = item as ParticipantRow
            made.devices = root.devices
            made.panel = root.panel
        }
    }

    Label {
        objectName: "aloneText"
        text: "Personne d'autre dans cette salle."
        color: Theme.textOnSurfaceVariant
        visible: root.panel.alone
    }
}
