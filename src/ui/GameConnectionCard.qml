import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarnwick

CommonCard {
    id: root
    required property LuantiGame game
    objectName: "gameConnectionCard"
    Accessible.name: "Connexion Luanti"

    Label { objectName: "gameCardTitle"; text: "Connexion Luanti"; font.pixelSize: 18; font.weight: 700 }
    Gap { size: 12 }
    // The address takes three quarters of the row and the port the last, but the port is
    // never narrower than a whole port number. Explicit widths: a layout here would keep the
    // port at its minimum once the card had been laid out narrow.
    Item {
        id: addressRow
        Layout.fillWidth: true
        implicitHeight: Math.max(hostField.implicitHeight, portField.implicitHeight)
        OutlinedField {
            id: hostField
            objectName: "hostField"
            width: addressRow.width - 12 - portField.width
            model: root.game.hostField
            label: "Adresse serveur Luanti"
            trailingIcon: Icons.copy
            trailingTooltip: "Copier le serveur"
            onTrailingClicked: root.game.pressCopyField("Serveur Luanti", model)
        }
        OutlinedField {
            id: portField
            objectName: "portField"
            x: addressRow.width - width
            width: Math.max(portField.Layout.minimumWidth, (addressRow.width - 12) / 4)
            model: root.game.portField
            label: "Port"
            widestText: "65535"
            inputMethodHints: Qt.ImhDigitsOnly
            trailingIcon: Icons.copy
            trailingTooltip: "Copier le port"
            onTrailingClicked: root.game.pressCopyField("Port Luanti", model)
        }
    }
    Gap { size: 12 }
    OutlinedField {
        objectName: "pathField"
        model: root.game.luantiPathField
        label: "Luanti détecté automatiquement"
        readOnly: true
    }
    Gap { size: 12 }
    OutlinedField {
        objectName: "loginField"
        model: root.game.playerNameField
        label: "Login Luanti"
        trailingIcon: Icons.copy
        trailingTooltip: "Copier le login"
        onTrailingClicked: root.game.pressCopyField("Login Luanti", model)
    }
    Gap { size: 12 }
    OutlinedField {
        objectName: "passwordField"
        model: root.game.passwordField
        label: "Mot de passe Luanti — à copier dans Luanti si nécessaire"
        note: "Luanti peut ne pas remplir automatiquement ce champ."
        masked: true
        trailingIcon: Icons.copy
        trailingTooltip: "Copier le mot de passe"
        onTrailingClicked: root.game.pressCopyField("Mot de passe Luanti", model)
    }
    Gap { size: 12 }
    Flow {
        Layout.fillWidth: true
        spacing: 10
        IconLabelButton {
            objectName: "launchButton"
            iconGlyph: Icons.play
            text: "Lancer Luanti"
            onClicked: root.game.pressLaunchLuanti()
        }
        IconLabelButton {
            objectName: "saveButton"
            iconGlyph: Icons.save
            text: "Enregistrer"
            outlined: true
            onClicked: root.game.pressSave()
        }
    }
}
