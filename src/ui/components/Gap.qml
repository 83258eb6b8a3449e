import QtQuick
import QtQuick.Layouts

// Fixed empty space in a column (size = height) or a row (horizontal: true).
Item {
    property real size: 0
    property bool horizontal: false
    Layout.preferredHeight: horizontal ? 0 : size
    Layout.preferredWidth: horizontal ? size : 0
    Layout.minimumHeight: horizontal ? 0 : size
    implicitHeight: horizontal ? 0 : size
    implicitWidth: horizontal ? size : 0
}
