// Linux: XInput2 on X11 (the game under XWayland included), the portal on Wayland.

#include "voice/keys/linux/portal_global_keys.h"
#include "voice/keys/linux/x11_global_keys.h"

#include <QGuiApplication>

namespace twc::hotkeys {

std::unique_ptr<GlobalKeys> makeGlobalKeys()
{
    QString why;
    // On Wayland the X server (XWayland) sees keys only while an X window has focus, and
    // the launcher could not tell the player when that is: the desktop's portal or nothing.
    if (QGuiApplication::platformName().startsWith(QStringLiteral("wayland"))) {
        if (std::unique_ptr<PortalGlobalKeys> portal = PortalGlobalKeys::open(&why))
            return portal;
        return makeNoGlobalKeys(why);
    }
    if (std::unique_ptr<X11GlobalKeys> x11 = X11GlobalKeys::open(&why))
        return x11;
    return makeNoGlobalKeys(why);
}

} // namespace twc::hotkeys
