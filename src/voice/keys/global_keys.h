#pragma once

// Key presses and releases heard while another window (the game) has focus, without
// taking them from it: the game still gets every key. One source per desktop, chosen
// by makeGlobalKeys():
//  - X11, and the game under XWayland: XInput2 raw key events on the root window,
//    read on a connection of its own (no grab);
//  - Wayland: the desktop's GlobalShortcuts portal, where it has one; the desktop binds
//    the keys in its own dialog and tells when each shortcut is pressed and released;
//  - Windows: Raw Input on a hidden message-only window (no low-level hook).
// Threading: UI thread only; every signal comes from the event loop.

#include <QList>
#include <QObject>
#include <QString>

#include <memory>

namespace twc::hotkeys {

class GlobalKeys : public QObject {
    Q_OBJECT
public:
    enum class Kind {
        RawKeys,   // every key is reported by name (keyPressed, keyReleased)
        Shortcuts, // the desktop binds named shortcuts (bind, shortcutActivated, …)
        None,      // nothing can be heard here
    };

    struct Shortcut {
        QString id;          // ours, stable ("push-to-talk")
        QString description; // what the desktop's dialog shows
        QString preferredTrigger; // a key name (key_names.h), or empty
    };
    struct Binding {
        QString id;
        QString trigger; // the desktop's description of the keys bound, as it shows it
    };

    using QObject::QObject;

    virtual Kind kind() const = 0;
    // Why nothing can be heard, for the debug console; empty when keys work.
    virtual QString unavailableReason() const { return {}; }
    // Shortcuts only: asks the desktop to bind these (it may show its dialog); the outcome
    // comes as bound() or bindFailed(). Elsewhere nothing happens.
    virtual void bind(const QList<Shortcut> &shortcuts) { Q_UNUSED(shortcuts); }

Q_SIGNALS:
    void keyPressed(const QString &name);
    void keyReleased(const QString &name);
    void shortcutActivated(const QString &id);
    void shortcutDeactivated(const QString &id);
    void bound(const QList<twc::hotkeys::GlobalKeys::Binding> &bindings);
    void bindFailed(const QString &why);
    // Keys stopped arriving for good (the X connection or the portal session ended).
    void lost(const QString &why);
};

// The source for the desktop this process runs on (by Qt's platform and the session).
std::unique_ptr<GlobalKeys> makeGlobalKeys();

// The source that hears nothing, with the reason for the debug console.
std::unique_ptr<GlobalKeys> makeNoGlobalKeys(const QString &why);

} // namespace twc::hotkeys
