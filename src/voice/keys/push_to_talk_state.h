#pragma once

// The microphone mode and the two keys as one value, and the one function that moves it.
// Pure: PushToTalk feeds it the key events, the choices and its tail timer, and does what
// the step asks (start or stop the timer, toggle the mute, save). The table test in
// tests/voice/tst_push_to_talk_state.cpp pins every transition.

#include <QString>

namespace twc::hotkeys {

enum class MicrophoneMode {
    AlwaysOn,        // "Toujours actif": the microphone sends whenever it is on
    PushToTalk,      // "Appuyer pour parler": only while the talk key is held, and its tail
    VoiceActivation, // "Activation par la voix": while the player speaks (voice/voice_gate.h);
                     // needs no key, so it works where no keys can be heard
};

enum class KeyRole { None, Talk, Mute };

struct PushToTalkState {
    MicrophoneMode mode = MicrophoneMode::AlwaysOn;
    // Keys are heard while another window has focus. Without them push-to-talk cannot
    // work, and the microphone sends as in "Toujours actif" (the saved mode stays).
    bool keysAvailable = false;
    QString talkKey; // stable names (key_names.h); empty: none chosen
    QString muteKey;
    KeyRole choosing = KeyRole::None; // the next key press chooses this role's key
    bool talkHeld = false;
    bool muteHeld = false; // a held mute key repeats; it toggles once per press
    bool tail = false;     // the talk key was released and the tail still sends
    bool operator==(const PushToTalkState &) const = default;

    // What the voice session uses: whether the microphone may send now (with voice
    // activation, the gate on the recording decides the rest).
    bool transmitting() const
    {
        return mode != MicrophoneMode::PushToTalk || !keysAvailable || talkHeld || tail;
    }
};

struct PushToTalkEvent {
    enum class Kind {
        Restored,        // the saved mode and keys (`mode`, `key` the talk key, `other` the mute key)
        ModeChosen,      // `mode`
        KeysAvailable,   // the keys can be heard (again)
        KeysLost,        // they cannot any more: nothing is held
        ChoiceStarted,   // `role`: the next press chooses its key
        ChoiceCancelled,
        KeyChosen,       // `role` bound to `key` by the desktop's own dialog
        KeyPressed,      // `key`
        KeyReleased,     // `key`
        TailElapsed,
    };
    Kind kind;
    QString key;
    QString other;
    MicrophoneMode mode = MicrophoneMode::AlwaysOn;
    KeyRole role = KeyRole::None;
};

struct PushToTalkStep {
    PushToTalkState next;
    bool startTail = false;  // (re)start the tail timer
    bool stopTail = false;
    bool toggleMute = false;
    bool save = false;       // the mode or a key changed by the player's hand
};

PushToTalkStep step(const PushToTalkState &state, const PushToTalkEvent &event);

} // namespace twc::hotkeys
