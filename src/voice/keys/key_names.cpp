/*
 * Translates in two independent directions around one saved key name. windowsKeyName() turns the
 * numbers of a Windows key event into such a name, and keyLabel() turns a name into French text
 * through a table built once. The two meet only in the spelling of the names: one produced below
 * but absent from the table still works as an identifier and is simply displayed raw. Neither
 * function keeps state between calls, apart from that constant table.
 */
#include "voice/keys/key_names.h"

#include <QHash>

namespace twc::hotkeys {
namespace {

// Built on the first call and then shared, so no static initialisation order matters. The keys
// must match the saved names exactly, case included: "space" is found, "Space" is not. Several
// names may share one label, so a label can't be turned back into a name.
const QHash<QString, QString> &labels()
{
    static const QHash<QString, QString> table{
        {QStringLiteral("space"), QStringLiteral("Espace")},
        {QStringLiteral("Return"), QStringLiteral("Entrée")},
        {QStringLiteral("KP_Enter"), QStringLiteral("Entrée (pavé)")},
        {QStringLiteral("Tab"), QStringLiteral("Tab")},
        {QStringLiteral("BackSpace"), QStringLiteral("Retour arrière")},
        {QStringLiteral("Escape"), QStringLiteral("Échap")},
        {QStringLiteral("Control_L"), QStringLiteral("Ctrl gauche")},
        {QStringLiteral("Control_R"), QStringLiteral("Ctrl droit")},
        {QStringLiteral("Shift_L"), QStringLiteral("Maj gauche")},
        {QStringLiteral("Shift_R"), QStringLiteral("Maj droite")},
        {QStringLiteral("Alt_L"), QStringLiteral("Alt")},
        {QStringLiteral("Alt_R"), QStringLiteral("Alt droit")},
        {QStringLiteral("ISO_Level3_Shift"), QStringLiteral("Alt Gr")},
        {QStringLiteral("Super_L"), QStringLiteral("Windows gauche")},
        {QStringLiteral("Super_R"), QStringLiteral("Windows droit")},
        {QStringLiteral("Menu"), QStringLiteral("Menu")},
        {QStringLiteral("Caps_Lock"), QStringLiteral("Verr. Maj")},
        {QStringLiteral("Num_Lock"), QStringLiteral("Verr. Num")},
        {QStringLiteral("Scroll_Lock"), QStringLiteral("Arrêt défil.")},
        {QStringLiteral("Print"), QStringLiteral("Impr. écran")},
        {QStringLiteral("Pause"), QStringLiteral("Pause")},
        {QStringLiteral("Insert"), QStringLiteral("Inser")},
        {QStringLiteral("Delete"), QStringLiteral("Suppr")},
        {QStringLiteral("Home"), QStringLiteral("Origine")},
        {QStringLiteral("End"), QStringLiteral("Fin")},
        {QStringLiteral("Prior"), QStringLiteral("Page préc.")},
        {QStringLiteral("Next"), QStringLiteral("Page suiv.")},
        {QStringLiteral("Left"), QStringLiteral("Flèche gauche")},
        {QStringLiteral("Right"), QStringLiteral("Flèche droite")},
        {QStringLiteral("Up"), QStringLiteral("Flèche haut")},
        {QStringLiteral("Down"), QStringLiteral("Flèche bas")},
        // The keypad without Num Lock: its first level is the navigation key.
        {QStringLiteral("KP_Insert"), QStringLiteral("Pavé 0")},
        {QStringLiteral("KP_End"), QStringLiteral("Pavé 1")},
        {QStringLiteral("KP_Down"), QStringLiteral("Pavé 2")},
        {QStringLiteral("KP_Next"), QStringLiteral("Pavé 3")},
        {QStringLiteral("KP_Left"), QStringLiteral("Pavé 4")},
        {QStringLiteral("KP_Begin"), QStringLiteral("Pavé 5")},
        {QStringLiteral("KP_Right"), QStringLiteral("Pavé 6")},
        {QStringLiteral("KP_Home"), QStringLiteral("Pavé 7")},
        {QStringLiteral("KP_Up"), QStringLiteral("Pavé 8")},
        {QStringLiteral("KP_Prior"), QStringLiteral("Pavé 9")},
        {QStringLiteral("KP_Delete"), QStringLiteral("Pavé ,")},
        {QStringLiteral("KP_Decimal"), QStringLiteral("Pavé ,")},
        {QStringLiteral("KP_Add"), QStringLiteral("Pavé +")},
        {QStringLiteral("KP_Subtract"), QStringLiteral("Pavé -")},
        {QStringLiteral("KP_Multiply"), QStringLiteral("Pavé *")},
        {QStringLiteral("KP_Divide"), QStringLiteral("Pavé /")},
        // What a French keyboard's first level names in words.
        {QStringLiteral("ampersand"), QStringLiteral("&")},
        {QStringLiteral("eacute"), QStringLiteral("É")},
        {QStringLiteral("egrave"), QStringLiteral("È")},
        {QStringLiteral("agrave"), QStringLiteral("À")},
        {QStringLiteral("ccedilla"), QStringLiteral("Ç")},
        {QStringLiteral("ugrave"), QStringLiteral("Ù")},
        {QStringLiteral("quotedbl"), QStringLiteral("\"")},
        {QStringLiteral("apostrophe"), QStringLiteral("'")},
        {QStringLiteral("parenleft"), QStringLiteral("(")},
        {QStringLiteral("parenright"), QStringLiteral(")")},
        {QStringLiteral("minus"), QStringLiteral("-")},
        {QStringLiteral("underscore"), QStringLiteral("_")},
        {QStringLiteral("equal"), QStringLiteral("=")},
        {QStringLiteral("dead_circumflex"), QStringLiteral("^")},
        {QStringLiteral("dollar"), QStringLiteral("$")},
        {QStringLiteral("asterisk"), QStringLiteral("*")},
        {QStringLiteral("comma"), QStringLiteral(",")},
        {QStringLiteral("semicolon"), QStringLiteral(";")},
        {QStringLiteral("colon"), QStringLiteral(":")},
        {QStringLiteral("exclam"), QStringLiteral("!")},
        {QStringLiteral("less"), QStringLiteral("<")},
        {QStringLiteral("twosuperior"), QStringLiteral("²")},
        {QStringLiteral("period"), QStringLiteral(".")},
        {QStringLiteral("slash"), QStringLiteral("/")},
        {QStringLiteral("backslash"), QStringLiteral("\\")},
        {QStringLiteral("grave"), QStringLiteral("`")},
        {QStringLiteral("bracketleft"), QStringLiteral("[")},
        {QStringLiteral("bracketright"), QStringLiteral("]")},
    };
    return table;
}

} // namespace

// Looks for the label from the most specific rule to the least: empty name, table entry, single
// character, then the name unchanged. It therefore returns visible text for any name, and an
// unknown one is no error.
QString keyLabel(const QString &name)
{
    if (name.isEmpty())
        return QStringLiteral("Aucune");
    // An iterator tells a missing entry from a present one without a second lookup. Both labels()
    // calls return the same table, so comparing with its cend() is valid.
    const auto known = labels().constFind(name);
    if (known != labels().cend())
        return *known;
    // Letters are saved in lower case but shown as on the keycap: "a" gives "A". Digits pass
    // through toUpper() unchanged. The table is consulted first, so a one-character entry added
    // there would win over this rule.
    if (name.size() == 1)
        return name.toUpper();
    return name;
}

// Ranges with a regular layout are computed first; the switch then handles the single codes. The
// result is what gets saved and compared, so changing a returned string would make choices saved
// under the old one stop matching.
QString windowsKeyName(unsigned virtualKey, unsigned scanCode, bool e0)
{
    // Windows letter codes equal the upper-case ASCII letters, whereas the X11 first level is
    // lower case: 0x46 ('F') gives "f". The scan code plays no part here.
    if (virtualKey >= 'A' && virtualKey <= 'Z')
        return QString(QChar(char16_t(virtualKey - 'A' + 'a')));
    if (virtualKey >= '0' && virtualKey <= '9')
        return QString(QChar(char16_t(virtualKey)));
    // F1 to F24 are contiguous: 0x78 gives 0x78 - 0x70 + 1 = 9, hence "F9", and the upper bound
    // 0x87 gives "F24".
    if (virtualKey >= 0x70 && virtualKey <= 0x87)
        return QStringLiteral("F%1").arg(virtualKey - 0x70 + 1);
    // Keypad digits have these codes only while Num Lock is on: 0x65 gives "KP_5". With it off,
    // the same keys arrive as navigation codes and are named in the switch.
    if (virtualKey >= 0x60 && virtualKey <= 0x69)
        return QStringLiteral("KP_%1").arg(virtualKey - 0x60);
    // Without E0 these come from the keypad, Num Lock off.
    const auto navigation = [e0](const char *dedicated, const char *keypad) {
        // The names arrive as plain char pointers, which QStringLiteral can't take; Latin-1
        // conversion is exact because they are all ASCII.
        return QString::fromLatin1(e0 ? dedicated : keypad);
    };
    switch (virtualKey) {
    // Without this case the default would name the filler "VK_FF" and it would look like a real
    // key. Callers have to treat the empty result as no key at all.
    case 0xFF: return {};
    case 0x08: return QStringLiteral("BackSpace");
    case 0x09: return QStringLiteral("Tab");
    // Keypad 5 with Num Lock off. There is no dedicated twin to tell it from, so E0 isn't
    // consulted.
    case 0x0C: return QStringLiteral("KP_Begin");
    // Both Enter keys share this virtual key, and only the E0 prefix separates them.
    case 0x0D: return e0 ? QStringLiteral("KP_Enter") : QStringLiteral("Return");
    // Raw Input gives the generic modifier; the scan code or E0 says which side.
    case 0x10: return scanCode == 0x36 ? QStringLiteral("Shift_R") : QStringLiteral("Shift_L");
    // The right-hand Ctrl and Alt carry E0. Right Shift does not, which is why the case above
    // compares scan codes instead.
    case 0x11: return e0 ? QStringLiteral("Control_R") : QStringLiteral("Control_L");
    case 0x12: return e0 ? QStringLiteral("Alt_R") : QStringLiteral("Alt_L");
    // These codes already state the side, so the scan code and E0 are ignored.
    case 0xA0: return QStringLiteral("Shift_L");
    case 0xA1: return QStringLiteral("Shift_R");
    case 0xA2: return QStringLiteral("Control_L");
    case 0xA3: return QStringLiteral("Control_R");
    case 0xA4: return QStringLiteral("Alt_L");
    case 0xA5: return QStringLiteral("Alt_R");
    case 0x13: return QStringLiteral("Pause");
    case 0x14: return QStringLiteral("Caps_Lock");
    case 0x1B: return QStringLiteral("Escape");
    case 0x20: return QStringLiteral("space");
    // The same code with E0 is the dedicated key, "Prior", labelled "Page préc."; without it, it
    // is keypad 9, "KP_Prior", labelled "Pavé 9". The two can thus be chosen as separate keys.
    case 0x21: return navigation("Prior", "KP_Prior");
    case 0x22: return navigation("Next", "KP_Next");
    case 0x23: return navigation("End", "KP_End");
    case 0x24: return navigation("Home", "KP_Home");
    case 0x25: return navigation("Left", "KP_Left");
    case 0x26: return navigation("Up", "KP_Up");
    case 0x27: return navigation("Right", "KP_Right");
    case 0x28: return navigation("Down", "KP_Down");
    case 0x2C: return QStringLiteral("Print");
    case 0x2D: return navigation("Insert", "KP_Insert");
    case 0x2E: return navigation("Delete", "KP_Delete");
    case 0x5B: return QStringLiteral("Super_L");
    case 0x5C: return QStringLiteral("Super_R");
    case 0x5D: return QStringLiteral("Menu");
    case 0x6A: return QStringLiteral("KP_Multiply");
    case 0x6B: return QStringLiteral("KP_Add");
    case 0x6D: return QStringLiteral("KP_Subtract");
    // The keypad's decimal key while Num Lock is on; with it off the key arrives as 0x2E and
    // becomes "KP_Delete". The table gives both names the same label.
    case 0x6E: return QStringLiteral("KP_Decimal");
    case 0x6F: return QStringLiteral("KP_Divide");
    case 0x90: return QStringLiteral("Num_Lock");
    case 0x91: return QStringLiteral("Scroll_Lock");
    // Keeps an unlisted key usable under a stable name: 0xAD gives "VK_AD", and 0x07 is padded to
    // "VK_07". Adding a case for such a code later changes its name, and with it any saved choice.
    default: return QStringLiteral("VK_") + QString::number(virtualKey, 16).toUpper().rightJustified(2, QLatin1Char('0'));
    }
}

} // namespace twc::hotkeys
