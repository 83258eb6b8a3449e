pragma Singleton
import QtQuick

// Code points of the Material Icons font (ligatures break under Material's capitalised
// button text, so the glyphs are addressed directly).
QtObject {
    readonly property string family: "Material Icons"
    readonly property string key: "\ue0da"
    readonly property string play: "\ue037"
    readonly property string save: "\ue161"
    readonly property string copy: "\ue14d"
    readonly property string refresh: "\ue5d5"
    readonly property string mic: "\ue029"
    readonly property string micOff: "\ue02b"
    readonly property string callEnd: "\ue0b1"
    readonly property string error: "\ue000"
}
