#pragma once

// Where the voice session is, and the one function that moves it. Pure: the session's
// adapter feeds it what happened and writes the texts it gives back; the table test in
// tests/voice/tst_voice_session_state.cpp pins every transition.

#include <QString>

#include <optional>

namespace twc::voicechat {

enum class VoicePhase {
    Idle,            // no room, no join under way (a client left by a failed join may stay)
    WaitingForAudio, // no room: the system's audio is missing or went away
    Joining,         // a join attempt is under way
    Joined,          // in `room`
    Reconnecting,    // in `room`, the engine reconnecting by itself
    Switching,       // still in `room` (heard, speaking), joining another beside it
    Leaving,         // the player left; the room client is disconnecting
};

struct VoiceSessionState {
    VoicePhase phase = VoicePhase::Idle;
    // The room joined: set in Joined, Reconnecting and Switching, and in Leaving when the
    // leave started from one of them (a failed leave goes back to it).
    std::optional<QString> room;
    // A room handed over a moment ago, still connected beside `room`, silent and with the
    // microphone off, so that walking back into it is instant. Only beside Joined and
    // Reconnecting: a new hand-over, a leave or a loss leaves it.
    std::optional<QString> held;
    bool operator==(const VoiceSessionState &) const = default;

    // In a room (the old "connected"): the presence decision, the failed-check texts and
    // the microphone's hold read this.
    bool inRoom() const
    {
        return phase == VoicePhase::Joined || phase == VoicePhase::Reconnecting || phase == VoicePhase::Switching
               || (phase == VoicePhase::Leaving && room.has_value());
    }
    bool joining() const { return phase == VoicePhase::Joining; }
};

struct VoiceEvent {
    enum class Kind {
        JoinStarted,       // a join attempt begins
        Joined,            // the attempt's outcomes, one per kind
        TokenRefused,
        TokenIncomplete,
        AudioUnavailable,
        JoinFailed,
        NetworkBlocked, // no sound path to the media server got through
        JoinAbandoned,
        SwitchStarted,     // join `target` beside `room`; the join's outcome ends it
        HeldResumed,       // back into the held room `target`: `room` is held instead
        HeldLeft,          // the held room was left (its time ran out) or lost
        LeaveStarted,      // the player pressed leave
        Left,
        LeaveFailed,
        ConnectionLost,    // the server or the network ended the room
        ReconnectStarted,  // the engine reconnects by itself
        Reconnected,
        AudioLost,         // the system's sound server went away
        AudioBack,         // it is back; no join follows from here
    };
    Kind kind;
    QString target;     // JoinStarted, Joined, SwitchStarted, HeldResumed: the room joined or to join
    QString text;       // a failure's description, secrets masked; AudioBack: the voice text shown now
    QString replyText;  // TokenRefused, TokenIncomplete: the backend's reply as shown
    QString organisers; // what the organisers' hand shows now; empty when it does not hold
    bool audioReturned = false; // the sound server came back after a loss, no room since
};

struct VoiceStep {
    VoiceSessionState next;
    // False: the event does not apply where the session is; nothing changes.
    bool accepted = true;
    // The texts to show; a null string leaves the text as it is.
    QString voiceStatus;
    QString statusMessage;
    QString presenceStatus;
};

VoiceStep step(const VoiceSessionState &state, const VoiceEvent &event);

QString systemAudioLostText();
QString systemAudioNotReopenedText();
QString networkBlockedText();

} // namespace twc::voicechat
