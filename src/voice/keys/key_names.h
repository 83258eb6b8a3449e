#pragma once

// Keys are saved and compared by a stable name: the X11 keysym name of the key's first
// level ("F9", "space", "Control_L", "a", "eacute"); Windows names its virtual keys the
// same way where X11 has a name for them. What the player reads comes from keyLabel().

#include <QString>

namespace twc::hotkeys {

// The name that cancels a choice instead of being chosen.
inline const QString kCancelKey = QStringLiteral("Escape");

// The French label of a saved name: "Espace", "Ctrl gauche", "É", "Pavé 0", "F9". An empty
// name gives "Aucune"; a name this table does not know is shown as it is (the desktop's
// own descriptions of its shortcuts among them).
QString keyLabel(const QString &name);

// The name of a Windows keyboard event read through Raw Input: its virtual key, its scan
// code and whether it carried the E0 prefix (which tells the dedicated navigation keys
// and the right-hand modifiers from the keypad's and the left-hand ones). A key without
// a name here is "VK_" and two hex digits. Empty for the filler events Windows sends
// around some keys (virtual key 0xFF).
QString windowsKeyName(unsigned virtualKey, unsigned scanCode, bool e0);

} // namespace twc::hotkeys
