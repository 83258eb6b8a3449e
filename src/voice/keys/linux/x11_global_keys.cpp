#include "voice/keys/linux/x11_global_keys.h"

#include "state/debug_console.h"

#include <QSocketNotifier>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace twc::hotkeys {

std::unique_ptr<X11GlobalKeys> X11GlobalKeys::open(QString *why, const QByteArray &display)
{
    Display *connection = XOpenDisplay(display.isEmpty() ? nullptr : display.constData());
    if (!connection) {
        *why = QStringLiteral("pas d'affichage X (%1)").arg(QString::fromLocal8Bit(XDisplayName(display.isEmpty() ? nullptr : display.constData())));
        return nullptr;
    }
    int opcode = 0, firstEvent = 0, firstError = 0;
    // Raw events reach the root window in spite of grabs from XInput 2.1 on.
    int major = 2, minor = 1;
    if (!XQueryExtension(connection, "XInputExtension", &opcode, &firstEvent, &firstError)
        || XIQueryVersion(connection, &major, &minor) != Success || (major == 2 && minor < 1)) {
        *why = QStringLiteral("le serveur X n'offre pas XInput 2.1");
        XCloseDisplay(connection);
        return nullptr;
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XIEventMask mask{XIAllMasterDevices, int(sizeof bits), bits};
    XISelectEvents(connection, DefaultRootWindow(connection), &mask, 1);
    XFlush(connection);
    return std::unique_ptr<X11GlobalKeys>(new X11GlobalKeys(connection, opcode));
}

X11GlobalKeys::X11GlobalKeys(Display *display, int opcode)
    : m_display(display)
    , m_opcode(opcode)
    , m_notifier(new QSocketNotifier(ConnectionNumber(display), QSocketNotifier::Read, this))
{
    connect(m_notifier, &QSocketNotifier::activated, this, &X11GlobalKeys::readEvents);
}

X11GlobalKeys::~X11GlobalKeys()
{
    delete m_notifier;
    XCloseDisplay(m_display);
}

void X11GlobalKeys::readEvents()
{
    // XPending reads what the socket holds; events Xlib queued while doing so are drained too.
    while (XPending(m_display) > 0) {
        XEvent event;
        XNextEvent(m_display, &event);
        XGenericEventCookie *cookie = &event.xcookie;
        if (cookie->type != GenericEvent || cookie->extension != m_opcode || !XGetEventData(m_display, cookie))
            continue;
        if (cookie->evtype == XI_RawKeyPress || cookie->evtype == XI_RawKeyRelease) {
            const auto *raw = static_cast<const XIRawEvent *>(cookie->data);
            // The first level, so that Shift or Num Lock held with it names the same key. Xlib's
            // XKB keeps its copy of the layout current by itself.
            const KeySym symbol = XkbKeycodeToKeysym(m_display, KeyCode(raw->detail), 0, 0);
            const char *name = symbol == NoSymbol ? nullptr : XKeysymToString(symbol);
            const QString text = name ? QString::fromLatin1(name) : QStringLiteral("keycode_%1").arg(raw->detail);
            if (cookie->evtype == XI_RawKeyPress)
                Q_EMIT keyPressed(text);
            else
                Q_EMIT keyReleased(text);
        }
        XFreeEventData(m_display, cookie);
    }
}

} // namespace twc::hotkeys
