import QtQuick
import Tarnwick

// One key of push-to-talk, chosen by pressing it. Pressed, the button waits for the next key
// pressed anywhere ("Appuie sur une touche…"); Escape cancels. While it waits, the keys
// pressed in this window choose and do nothing else (Space would press it again).
IconLabelButton {
    id: root
    required property PushToTalk keys
    required property int role // PushToTalk.Talk or PushToTalk.Mute
    required property string title
    readonly property bool waiting: root.keys.choosing === root.role
    readonly property string keyLabel: root.role === PushToTalk.Talk ? root.keys.talkKeyLabel : root.keys.muteKeyLabel

    outlined: true
    iconGlyph: Icons.key
    text: root.waiting ? "Appuie sur une touche…" : root.keyLabel
    enabled: root.keys.available
    Accessible.name: root.title + " : " + (root.waiting ? "appuie sur une touche, Échap annule" : root.keyLabel)
    onClicked: if (!root.waiting) root.keys.startChoosing(root.role)

    Keys.onPressed: (event) => {
        if (!root.waiting)
            return
        if (event.key === Qt.Key_Escape)
            root.keys.cancelChoosing()
        event.accepted = true
    }
    Keys.onReleased: (event) => { if (root.waiting) event.accepted = true }
    // Leaving the button (Tab is taken while it waits, a click elsewhere is not) ends the wait.
    onActiveFocusChanged: if (!activeFocus && root.waiting) root.keys.cancelChoosing()
}
