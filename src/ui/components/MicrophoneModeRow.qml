import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarnwick

// The microphone mode ("Toujours actif" or "Appuyer pour parler") and the two keys that
// work while the game has focus. Where the desktop gives no such keys, the mode stays
// "Toujours actif", the choices are off and a line says to use the microphone button.
ColumnLayout {
    id: root
    required property PushToTalk keys
    readonly property bool pushToTalk: root.keys.available && root.keys.mode === PushToTalk.PushToTalk
    objectName: "microphoneModeRow"
    Layout.fillWidth: true
    spacing: 4

    Label {
        text: "Mode du micro"
        font.weight: 600
        Accessible.ignored: true
    }
    RowLayout {
        spacing: 12
        RadioButton {
            id: alwaysOn
            objectName: "alwaysOnChoice"
            text: "Toujours actif"
            checked: !root.pushToTalk
            Accessible.name: "Mode du micro : Toujours actif"
            onToggled: root.keys.chooseMode(PushToTalk.AlwaysOn)
            Keys.onReturnPressed: root.keys.chooseMode(PushToTalk.AlwaysOn)
            Keys.onEnterPressed: root.keys.chooseMode(PushToTalk.AlwaysOn)
            FocusRing { around: alwaysOn.indicator; visible: alwaysOn.visualFocus; radius: width / 2 }
        }
        RadioButton {
            id: pushToTalk
            objectName: "pushToTalkChoice"
            text: "Appuyer pour parler"
            checked: root.pushToTalk
            enabled: root.keys.available
            Accessible.name: "Mode du micro : Appuyer pour parler"
            onToggled: root.keys.chooseMode(PushToTalk.PushToTalk)
            Keys.onReturnPressed: root.keys.chooseMode(PushToTalk.PushToTalk)
            Keys.onEnterPressed: root.keys.chooseMode(PushToTalk.PushToTalk)
            FocusRing { around: pushToTalk.indicator; visible: pushToTalk.visualFocus; radius: width / 2 }
        }
    }
    GridLayout {
        columns: 2
        columnSpacing: 12
        rowSpacing: 4
        Label {
            text: "Touche pour parler"
            Accessible.ignored: true
        }
        KeyChooserButton {
            objectName: "talkKeyButton"
            keys: root.keys
            role: PushToTalk.Talk
            title: "Touche pour parler"
        }
        Label {
            text: "Touche muet"
            Accessible.ignored: true
        }
        KeyChooserButton {
            objectName: "muteKeyButton"
            keys: root.keys
            role: PushToTalk.Mute
            title: "Touche muet"
        }
    }
    Label {
        objectName: "globalKeysUnavailable"
        visible: text.length > 0
        text: root.keys.unavailableText
        wrapMode: Text.Wrap
        Layout.fillWidth: true
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
