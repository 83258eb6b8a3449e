#pragma once

// What the room panel reads of the voice session: the room client it holds and the room
// joined. The session implements it; the panel holds nothing else of the session.

#include "state/platform.h"

#include <QString>

#include <optional>

namespace twc {

class VoiceRoomSource {
public:
    // The room client held (joined, joining, or left over by a failed join); null when none.
    virtual VoiceRoomClient *roomClient() const = 0;
    // The room joined; none while no room is.
    virtual std::optional<QString> joinedRoom() const = 0;

protected:
    ~VoiceRoomSource() = default;
};

} // namespace twc
