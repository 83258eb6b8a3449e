#pragma once

// How far the device lists follow the system's changes, and the one function that moves
// that state. Pure: the audio devices' adapter feeds it what happened and acts on the step
// it gives back; the table test in tests/voice/tst_voice_session_state.cpp pins it.

namespace twc::voicechat {

struct DeviceFollowState {
    // Whether the lists are current without listing again (a join skips the listing then).
    enum class Lists {
        Unwatched, // the system's changes are not watched (yet, or cannot be)
        Stale,     // watched, but the last listing failed or the sound server went away
        Current,   // watched, and the last listing succeeded
    };
    // One pass over the system's changes at a time; changes during a pass ask for one more.
    enum class Pass { None, Running, Again };
    enum class SoundServer {
        Present,
        LostOutOfVoice, // went away while voice was idle
        LostInVoice,    // went away while in a room or joining: voice comes back with it
        Returned,       // back after a loss, and no room joined since
    };
    Lists lists = Lists::Unwatched;
    Pass pass = Pass::None;
    SoundServer server = SoundServer::Present;
    bool operator==(const DeviceFollowState &) const = default;

    bool soundLost() const { return server == SoundServer::LostOutOfVoice || server == SoundServer::LostInVoice; }
};

struct DeviceFollowEvent {
    enum class Kind {
        Watched,       // the system's changes are watched from now on
        Listed,        // a listing succeeded
        ListingFailed, // a pass's listing failed: the next join lists again
        PassAsked,     // the system's devices changed
        PassDone,      // a pass has ended
        PassStopped,   // the page has gone: no more passes
        SoundLost,     // the sound server went away (inVoice: in a room or joining then)
        SoundBack,
        VoiceJoined,
    };
    Kind kind;
    bool inVoice = false;
};

struct DeviceFollowStep {
    DeviceFollowState next;
    // False: the event does not apply (a second loss, a second watch); nothing changes.
    bool accepted = true;
    // PassAsked: start a pass now; PassDone: go round once more.
    bool runPass = false;
    // SoundBack: voice was taken out by the loss, and joins again.
    bool rejoin = false;
};

DeviceFollowStep step(const DeviceFollowState &state, const DeviceFollowEvent &event);

} // namespace twc::voicechat
