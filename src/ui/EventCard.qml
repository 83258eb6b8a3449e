import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarnwick

CommonCard {
    id: root
    required property EventSession session
    objectName: "eventCard"
    Accessible.name: "Connexion événement"

    Label { text: "Connexion événement"; font.pixelSize: 22; font.weight: 700 }
    Gap { size: 12 }
    Label {
        text: "Serveur : " + root.session.backendBaseUrl
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    Gap { size: 16 }
    OutlinedField {
        objectName: "tokenField"
        model: root.session.tokenField
        label: "Token Tarnwick"
        masked: true
        onAccepted: root.session.pressPrepareConnection()
    }
    Gap { size: 12 }
    IconLabelButton {
        objectName: "prepareButton"
        iconGlyph: Icons.key
        text: "Préparer la connexion"
        onClicked: root.session.pressPrepareConnection()
    }
}
