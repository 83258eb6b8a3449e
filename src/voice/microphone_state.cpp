#include "voice/microphone_state.h"

namespace twc::voicechat {

MicrophoneStep step(const MicrophoneState &state, MicrophoneEvent event, bool inRoom)
{
    MicrophoneState next = state;
    switch (event) {
    case MicrophoneEvent::Pressed:
        // Nobody turns on what the organisers forbid (the button is disabled meanwhile).
        if (!inRoom || state.speechWithdrawn)
            return {state};
        // A microphone cut because the game closed, or by the organisers, comes back on
        // at the player's press.
        next.chosen = !state.on();
        next.heldForClosedGame = false;
        next.mutedByOrganisers = false;
        return {next, true, true};
    case MicrophoneEvent::GameClosed:
        // Only a live microphone in a room is worth cutting.
        if (state.heldForClosedGame || !inRoom || !state.on())
            return {state};
        next.heldForClosedGame = true;
        return {next, true, true};
    case MicrophoneEvent::GameBack:
        if (!state.heldForClosedGame)
            return {state};
        next.heldForClosedGame = false;
        return {next, true, next.on()};
    case MicrophoneEvent::ServerMuted:
        if (state.mutedByOrganisers || state.speechWithdrawn)
            return {state};
        next.mutedByOrganisers = true;
        return {next, true, false};
    case MicrophoneEvent::SpeechWithdrawn:
        if (state.speechWithdrawn)
            return {state};
        next.speechWithdrawn = true;
        return {next, true, false};
    case MicrophoneEvent::SpeechGivenBack:
        if (!state.speechWithdrawn)
            return {state};
        // The server took the old track back: the player's own choice applies again.
        next.speechWithdrawn = false;
        next.mutedByOrganisers = false;
        return {next, true, next.on()};
    }
    return {state};
}

} // namespace twc::voicechat
