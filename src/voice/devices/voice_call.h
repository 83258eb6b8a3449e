#pragma once

// What the audio devices read of the voice session: the call the choices apply to. The
// session implements it; the devices hold nothing else of it.

#include "state/platform.h"

#include <memory>

namespace twc {

class VoiceCall {
public:
    // The room client held (joined, joining, or left over by a failed join); null when
    // none. Shared so that a device change under way keeps it alive.
    virtual std::shared_ptr<VoiceRoomClient> callClient() const = 0;
    // In a room, or joining one.
    virtual bool inVoice() const = 0;
    // In a room with the microphone on as the player and the organisers leave it.
    virtual bool speakingInCall() const = 0;

protected:
    ~VoiceCall() = default;
};

} // namespace twc
