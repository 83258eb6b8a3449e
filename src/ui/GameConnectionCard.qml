import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarnwick

CommonCard {
    id: root
    required property LauncherHomePageState pageState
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
            model: root.pageState.hostField
            label: "Adresse serveur Luanti"
            trailingIcon: Icons.copy
            trailingTooltip: "Copier le serveur"
            onTrailingClicked: root.pageState.pressCopyField("Serveur Luanti", model)
        }
        OutlinedField {
            id: portField
            objectName: "portField"
            x: addressRow.width - width
            width: Math.max(portField.Layout.minimumWidth, (addressRow.width - 12) / 4)
            model: root.pageState.portField
            label: "Port"
            widestText: "65535"
            inputMethodHints: Qt.ImhDigitsOnly
            trailingIcon: Icons.copy
            trailingTooltip: "Copier le port"
            onTrailingClicked: root.pageState.pressCopyField("Port Luanti", model)
        }
    }
    Gap { size: 12 }
    OutlinedField {
        objectName: "pathField"
        model: root.pageState.luantiPathField
        label: "Luanti détecté automatiquement"
        readOnly: true
    }
    Gap { size: 12 }
    OutlinedField {
        objectName: "loginField"
        model: root.pageState.playerNameField
        label: "Login Luanti"
        trailingIcon: Icons.copy
        trailingTooltip: "Copier le login"
        onTrailingClicked: root.pageState.pressCopyField("Login Luanti", model)
    }
    Gap { size: 12 }
    OutlinedField {
        objectName: "passwordField"
        model: root.pageState.passwordField
        label: "Mot de passe Luanti — à copier dans Luanti si nécessaire"
        note: "Luanti peut ne pas remplir automatiquement ce champ."
        masked: true
        trailingIcon: Icons.copy
        trailingTooltip: "Copier le mot de passe"
        onTrailingClicked: root.pageState.pressCopyField("Mot de passe Luanti", model)
    }
    Gap { size: 12 }
    Flow {
        Layout.fillWidth: true
        spacing: 10
        IconLabelButton {
            objectName: "launchButton"
            iconGlyph: Icons.play
            text: "Lancer Luanti"
            onClicked: root.pageState.pressLaunchLuanti()
        }
        IconLabelButton {
            objectName: "saveButton"
            iconGlyph: Icons.save
            text: "Enregistrer"
            outlined: true
            onClicked: root.pageState.pressSave()
        }
    }
}
