import QtQuick

// Keyboard focus mark. Material in Qt 6.4 shows focus only as a faint ripple; this ring
// has the contrast a keyboard user needs. It is a child of the control and surrounds
// `around`, a part of it (Material draws some parts into layers, which would cut off a
// ring placed inside them).
Rectangle {
    property Item around: parent
    property real gap: 3
    objectName: "focusRing"
    x: (around === parent ? 0 : around.x) - gap
    y: (around === parent ? 0 : around.y) - gap
    width: around.width + 2 * gap
    height: around.height + 2 * gap
    color: "transparent"
    border.width: 2
    border.color: Theme.primary
    z: 100
}
