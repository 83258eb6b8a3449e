pragma Singleton
import QtQuick

// Material 3 light scheme derived from the teal seed rgb(0, 150, 136) (tonal spot,
// standard contrast). tools/theme/scheme.mjs --check recomputes it from the seed.
QtObject {
    readonly property color seed: "#009688"
    readonly property color primary: "#006a60"
    readonly property color textOnPrimary: "#ffffff"
    readonly property color primaryContainer: "#9ef2e4"
    readonly property color textOnPrimaryContainer: "#005048"
    readonly property color secondary: "#4a635f"
    readonly property color textOnSecondary: "#ffffff"
    readonly property color secondaryContainer: "#cce8e2"
    readonly property color textOnSecondaryContainer: "#334b47"
    readonly property color tertiary: "#456179"
    readonly property color textOnTertiary: "#ffffff"
    readonly property color error: "#ba1a1a"
    readonly property color textOnError: "#ffffff"
    readonly property color surface: "#f4fbf8"
    readonly property color textOnSurface: "#161d1c"
    readonly property color textOnSurfaceVariant: "#3f4947"
    readonly property color surfaceContainerLow: "#eff5f2"
    readonly property color surfaceContainer: "#e9efed"
    readonly property color surfaceContainerHigh: "#e3eae7"
    readonly property color surfaceContainerHighest: "#dde4e1"
    readonly property color outline: "#6f7977"
    readonly property color outlineVariant: "#bec9c6"
}
