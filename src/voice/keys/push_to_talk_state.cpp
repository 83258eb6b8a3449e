#include "voice/keys/push_to_talk_state.h"

#include "voice/keys/key_names.h"

namespace twc::hotkeys {
namespace {

using Kind = PushToTalkEvent::Kind;

// The key the player just pressed becomes the role's; one key does not serve both roles.
void choose(PushToTalkState &state, KeyRole role, const QString &key)
{
    QString &mine = role == KeyRole::Talk ? state.talkKey : state.muteKey;
    QString &other = role == KeyRole::Talk ? state.muteKey : state.talkKey;
    mine = key;
    if (other == key)
        other.clear();
    // The chosen key is down now: its release must not start a tail nor its repeat toggle.
    state.talkHeld = false;
    state.muteHeld = false;
    state.choosing = KeyRole::None;
}

} // namespace

PushToTalkStep step(const PushToTalkState &state, const PushToTalkEvent &event)
{
    PushToTalkStep out{state};
    PushToTalkState &next = out.next;
    switch (event.kind) {
    case Kind::Restored:
        next.mode = event.mode;
        next.talkKey = event.key;
        next.muteKey = event.other == event.key ? QString() : event.other;
        break;
    case Kind::ModeChosen:
        out.save = next.mode != event.mode;
        next.mode = event.mode;
        if (next.mode != MicrophoneMode::PushToTalk && next.tail) {
            next.tail = false;
            out.stopTail = true;
        }
        break;
    case Kind::KeysAvailable:
        next.keysAvailable = true;
        break;
    case Kind::KeysLost:
        // A release will never come: stop sending now rather than for the rest of the evening.
        next.keysAvailable = false;
        next.talkHeld = next.muteHeld = false;
        next.choosing = KeyRole::None;
        out.stopTail = next.tail;
        next.tail = false;
        break;
    case Kind::ChoiceStarted:
        if (!next.keysAvailable || event.role == KeyRole::None)
            return out;
        next.choosing = event.role;
        break;
    case Kind::ChoiceCancelled:
        next.choosing = KeyRole::None;
        break;
    case Kind::KeyChosen:
        if (event.role == KeyRole::None)
            return out;
        choose(next, event.role, event.key);
        out.save = next.talkKey != state.talkKey || next.muteKey != state.muteKey;
        break;
    case Kind::KeyPressed:
        if (event.key.isEmpty())
            return out;
        if (next.choosing != KeyRole::None) {
            if (event.key == kCancelKey) {
                next.choosing = KeyRole::None;
                return out;
            }
            choose(next, next.choosing, event.key);
            out.save = true;
            return out;
        }
        if (event.key == next.talkKey && !next.talkHeld) {
            next.talkHeld = true;
            out.stopTail = next.tail;
            next.tail = false;
        }
        if (event.key == next.muteKey && !next.muteHeld) {
            next.muteHeld = true;
            out.toggleMute = true;
            // Its syllable is over, and a microphone just turned back on must not send
            // the tail of a key released while it was off.
            out.stopTail = out.stopTail || next.tail;
            next.tail = false;
        }
        break;
    case Kind::KeyReleased:
        if (event.key.isEmpty())
            return out;
        if (event.key == next.talkKey && next.talkHeld) {
            next.talkHeld = false;
            // The last syllable is still on its way to the microphone.
            if (next.mode == MicrophoneMode::PushToTalk && next.keysAvailable) {
                next.tail = true;
                out.startTail = true;
            }
        }
        if (event.key == next.muteKey)
            next.muteHeld = false;
        break;
    case Kind::TailElapsed:
        next.tail = false;
        break;
    }
    return out;
}

} // namespace twc::hotkeys
