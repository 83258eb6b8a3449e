#pragma once

// The microphone: the player's own choice, and what may cut it beside that choice (the
// game closed, the organisers' hand). Pure, like the session's phase: the voice session
// feeds it what happened and sends `on()` to the room when a step says so; the table
// test in tests/voice/tst_microphone_state.cpp pins every transition.

namespace twc::voicechat {

struct MicrophoneState {
    bool chosen = true;             // the player's own choice
    bool heldForClosedGame = false; // cut while the game is closed; the choice stays
    bool mutedByOrganisers = false; // the media server muted it; a press turns it back on
    bool speechWithdrawn = false;   // the media server forbids publishing at all
    bool operator==(const MicrophoneState &) const = default;

    // What the room should be sent (push-to-talk is applied on top of this).
    bool on() const { return chosen && !heldForClosedGame && !mutedByOrganisers && !speechWithdrawn; }
};

enum class MicrophoneEvent {
    Pressed,         // the player's button: flips what they hear as on or off
    GameClosed,      // the game ended while in a room
    GameBack,        // the game runs again
    ServerMuted,     // the media server muted the published track
    SpeechWithdrawn, // the right to publish was taken
    SpeechGivenBack, // and given back
};

struct MicrophoneStep {
    MicrophoneState next;
    // False: the event does not apply; nothing changes and nothing is shown.
    bool accepted = false;
    // Send next.on() to the room. The server's own moves need no sending: it already
    // muted or took the track.
    bool send = false;
};

// inRoom: a room is joined. A closed game only cuts a live microphone in a room, and a
// press needs a room to act on.
MicrophoneStep step(const MicrophoneState &state, MicrophoneEvent event, bool inRoom);

} // namespace twc::voicechat
