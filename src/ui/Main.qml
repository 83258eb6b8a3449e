import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Tarnwick

ApplicationWindow {
    id: root
    required property LauncherHomePageState pageState

    width: 1000
    height: 900
    // Narrower, the application bar's title and button would overlap.
    minimumWidth: page.narrowestWidth
    minimumHeight: 300
    visible: true
    title: "Tarnwick Dudevod"

    Material.theme: Material.Light
    Material.primary: Theme.primary
    Material.accent: Theme.primary
    Material.background: Theme.surface
    Material.foreground: Theme.textOnSurface

    // Qt's Material style has no theme transition of its own; the surface colour fades
    // over the theme-change duration instead.
    color: Theme.surface
    Behavior on color { ColorAnimation { duration: 200 } }

    LauncherHomePage {
        id: page
        anchors.fill: parent
        pageState: root.pageState
    }
}
