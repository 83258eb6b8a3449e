import QtQuick

// Speaks status changes to screen readers. Qt 6.4 has no Accessible.announce (6.8) and
// no live regions, and screen readers ignore name changes of texts that lack focus; what
// they do speak is a notification being shown. So this invisible notification takes the
// changed texts as its name and is shown anew for each batch of changes.
Item {
    id: root
    // The watched texts, in reading order; one repaint gives one announcement.
    property var texts: []
    property var spoken: []
    // The texts shown at start are read with the window, not announced.
    property bool started: false

    width: 1
    height: 1
    Accessible.role: Accessible.Notification

    onTextsChanged: {
        if (!root.started)
            return
        const changed = []
        for (let i = 0; i < root.texts.length; ++i) {
            if (root.texts[i] !== "" && root.texts[i] !== root.spoken[i])
                changed.push(root.texts[i])
        }
        root.spoken = root.texts.slice()
        if (changed.length === 0)
            return
        Accessible.name = changed.join("\n")
        root.visible = false
        root.visible = true
    }
    Component.onCompleted: {
        root.spoken = root.texts.slice()
        root.started = true
    }
}
