import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarnwick

// The microphone mode ("Toujours actif", "Appuyer pour parler" or "Activation par la voix")
// and the two keys that work while the game has focus. Where the desktop gives no such
// keys, push-to-talk is off and a line says to use the microphone button; voice activation
// needs no key. With voice activation, its threshold beside the microphone's level.
ColumnLayout {
    id: root
    required property PushToTalk keys
    // The level shown beside the threshold: the call's, or the microphone check's.
    property AudioDevices devices: null
    readonly property bool pushToTalk: root.keys.available && root.keys.mode === PushToTalk.PushToTalk
    readonly property bool voiceActivation: root.keys.mode === PushToTalk.VoiceActivation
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
            checked: !root.pushToTalk && !root.voiceActivation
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
        RadioButton {
            id: voiceActivation
            objectName: "voiceActivationChoice"
            text: "Activation par la voix"
            checked: root.voiceActivation
            Accessible.name: "Mode du micro : Activation par la voix"
            onToggled: root.keys.chooseMode(PushToTalk.VoiceActivation)
            Keys.onReturnPressed: root.keys.chooseMode(PushToTalk.VoiceActivation)
            Keys.onEnterPressed: root.keys.chooseMode(PushToTalk.VoiceActivation)
            FocusRing { around: voiceActivation.indicator; visible: voiceActivation.visualFocus; radius: width / 2 }
        }
    }
    ColumnLayout {
        objectName: "voiceThresholdRow"
        visible: root.voiceActivation
        spacing: 2
        Label {
            text: "Seuil de la voix : " + Math.round(threshold.value) + " dB"
            Accessible.ignored: true
        }
        // The level on the slider's own scale: the part of the bar past the mark is sent.
        Rectangle {
            id: levelTrack
            objectName: "voiceThresholdLevel"
            readonly property real level: root.devices === null ? 0
                : root.devices.microphoneLevelShown ? root.devices.microphoneLevel
                : root.devices.microphoneCheckRunning ? root.devices.microphoneCheckLevel : 0
            readonly property real mark: (threshold.value - threshold.from) / (threshold.to - threshold.from)
            visible: root.devices !== null
            Layout.preferredWidth: 240 - threshold.leftPadding - threshold.rightPadding
            Layout.leftMargin: threshold.leftPadding
            implicitHeight: 6
            radius: 3
            color: Theme.surfaceContainerHighest
            Accessible.ignored: true
            Rectangle {
                width: parent.width * levelTrack.level
                height: parent.height
                radius: parent.radius
                color: levelTrack.level >= levelTrack.mark ? Theme.primary : Theme.outline
            }
            Rectangle {
                x: parent.width * levelTrack.mark - width / 2
                y: -2
                width: 2
                height: parent.height + 4
                color: Theme.textOnSurface
            }
        }
        Slider {
            id: threshold
            objectName: "voiceThresholdSlider"
            from: -60
            to: 0
            stepSize: 1
            value: root.keys.voiceThreshold
            Layout.preferredWidth: 240
            Accessible.name: "Seuil de la voix"
            Accessible.description: Math.round(value) + " dB"
            onMoved: root.keys.voiceThreshold = value
        }
        Label {
            text: "Le micro n'est envoyé que quand son niveau passe le seuil : parle, et place le seuil juste sous ta voix."
            wrapMode: Text.Wrap
            Layout.fillWidth: true
            Layout.maximumWidth: 420
            color: Theme.textOnSurfaceVariant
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
