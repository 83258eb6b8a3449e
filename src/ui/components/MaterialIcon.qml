import QtQuick
import Tarnwick

Text {
    property string icon
    property int size: 18
    text: icon
    font.family: Icons.family
    font.pixelSize: size
    font.capitalization: Font.MixedCase
    verticalAlignment: Text.AlignVCenter
    horizontalAlignment: Text.AlignHCenter
    // A glyph of the icon font means nothing read aloud; its control carries the name.
    Accessible.ignored: true
}
