#pragma once

// XInput2 raw key events of every keyboard, selected on the root window of a connection of
// our own: the X server sends them whichever window has focus and whatever grabs it holds,
// and the focused window still gets its key events. The connection is read through a socket
// notifier on the UI thread. Names are the keysym of each key's first level.

#include "voice/keys/global_keys.h"

#include <memory>

class QSocketNotifier;
typedef struct _XDisplay Display;

namespace twc::hotkeys {

class X11GlobalKeys final : public GlobalKeys {
    Q_OBJECT
public:
    // Opens the display named by DISPLAY (or `display` when given). Nullptr, with the
    // reason in `why`, when it cannot be opened or lacks XInput 2.1 or newer.
    static std::unique_ptr<X11GlobalKeys> open(QString *why, const QByteArray &display = {});
    ~X11GlobalKeys() override;

    Kind kind() const override { return Kind::RawKeys; }

private:
    X11GlobalKeys(Display *display, int opcode);
    void readEvents();

    Display *m_display;
    int m_opcode;
    QSocketNotifier *m_notifier;
};

} // namespace twc::hotkeys
