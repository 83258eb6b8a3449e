import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarnwick

CommonCard {
    id: root
    required property VoiceSession voice
    required property RoomPanel panel
    required property AudioDevices devices
    required property PushToTalk keys
    objectName: "voiceCard"
    Accessible.name: "Voix Tarnwick"

    Label { text: "Voix Tarnwick"; font.pixelSize: 18; font.weight: 700 }
    Gap { size: 8 }
    Label {
        objectName: "presenceStatus"
        text: root.voice.presenceStatus
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    Label {
        objectName: "voiceStatus"
        text: root.voice.voiceStatus
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    ParticipantPanel {
        panel: root.panel
        devices: root.devices
        Layout.fillWidth: true
        Layout.topMargin: 8
    }
    Gap { size: 12 }
    SwitchRow {
        objectName: "autoVoiceSwitch"
        title: "Connecter automatiquement quand Luanti est détecté"
        checked: root.voice.autoConnectVoice
        onToggled: (value) => root.voice.switchAutoConnectVoice(value)
    }
    Gap { size: 12 }
    RowLayout {
        Layout.fillWidth: true
        spacing: 12
        OutlinedDropDown {
            objectName: "inputList"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            label: "Entrée micro"
            entries: root.devices.inputDevices
            selectedIndex: root.devices.selectedInputIndex
            onChosen: (value) => root.devices.chooseInputDevice(value)
        }
        OutlinedDropDown {
            objectName: "outputList"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            label: "Sortie audio"
            entries: root.devices.outputDevices
            selectedIndex: root.devices.selectedOutputIndex
            onChosen: (value) => root.devices.chooseOutputDevice(value)
        }
    }
    Label {
        objectName: "deviceStatus"
        visible: text.length > 0
        text: root.devices.deviceStatus
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        wrapMode: Text.Wrap
        Layout.fillWidth: true
        Layout.topMargin: 6
    }
    Gap { size: 10 }
    IconLabelButton {
        objectName: "refreshButton"
        outlined: true
        iconGlyph: Icons.refresh
        text: root.devices.searchingDevices ? "Recherche périphériques..." : "Rafraîchir périphériques audio"
        enabled: !root.devices.searchingDevices
        onClicked: root.devices.pressRefreshDevices()
    }
    // Microphone check: opens the chosen input for a few seconds, never in voice.
    RowLayout {
        objectName: "microphoneCheck"
        Layout.fillWidth: true
        spacing: 10
        IconLabelButton {
            objectName: "microphoneCheckButton"
            outlined: true
            iconGlyph: Icons.mic
            text: "Tester le micro"
            enabled: !root.voice.voiceRoomPresent && !root.devices.microphoneCheckRunning
            Accessible.name: "Tester le micro"
            onClicked: root.devices.pressMicrophoneCheck()
        }
        ProgressBar {
            objectName: "microphoneCheckLevel"
            visible: root.devices.microphoneCheckRunning
            from: 0
            to: 1
            value: root.devices.microphoneCheckLevel
            Layout.preferredWidth: 120
            Accessible.name: "Niveau du micro"
        }
        Label {
            objectName: "microphoneCheckStatus"
            text: root.devices.microphoneCheckStatus
            wrapMode: Text.Wrap
            Layout.fillWidth: true
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
    Gap { size: 12 }
    MicrophoneModeRow {
        keys: root.keys
        devices: root.devices
        Layout.fillWidth: true
    }
    Gap { size: 14 }
    Flow {
        Layout.fillWidth: true
        spacing: 10
        IconLabelButton {
            objectName: "joinButton"
            iconGlyph: Icons.mic
            text: root.voice.voiceConnecting ? "Connexion..." : "Rejoindre la voix"
            enabled: !root.voice.voiceConnected && !root.voice.voiceConnecting
            onClicked: root.voice.pressJoinVoice()
        }
        IconLabelButton {
            objectName: "microphoneButton"
            iconGlyph: root.voice.microphoneEnabled ? Icons.mic : Icons.micOff
            text: root.voice.microphoneEnabled ? "Micro actif" : "Muet"
            // Only a joined room has a microphone to mute; a client left over by a failed
            // join can only be left (or replaced by joining again). Nor while the organisers
            // have withdrawn the right to speak.
            enabled: root.voice.voiceConnected && root.voice.speakingAllowed
            onClicked: root.voice.pressMicrophone()
        }
        IconLabelButton {
            objectName: "leaveButton"
            outlined: true
            iconGlyph: Icons.callEnd
            text: "Quitter la voix"
            enabled: root.voice.voiceRoomPresent
            onClicked: root.voice.pressLeaveVoice()
        }
    }
    Gap { size: 16 }
    Label {
        objectName: "volumeText"
        text: "Volume sortie : " + root.panel.volumePercent + " %"
    }
    Slider {
        id: volumeSlider
        objectName: "volumeSlider"
        Layout.fillWidth: true
        from: 0
        to: 1
        stepSize: 0.05
        snapMode: Slider.SnapAlways
        value: root.panel.outputVolume
        enabled: root.panel.present
        onMoved: root.panel.moveOutputVolume(value)
        Accessible.name: "Volume sortie"
        FocusRing { around: volumeSlider.handle; visible: volumeSlider.visualFocus; radius: width / 2 }
    }
    Label {
        text: "Le choix entrée/sortie et le volume sont appliqués à LiveKit."
        font.pixelSize: 12
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
}
