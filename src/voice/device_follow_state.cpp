#include "voice/device_follow_state.h"

namespace twc::voicechat {

DeviceFollowStep step(const DeviceFollowState &state, const DeviceFollowEvent &event)
{
    using Kind = DeviceFollowEvent::Kind;
    using Lists = DeviceFollowState::Lists;
    using Pass = DeviceFollowState::Pass;
    using Server = DeviceFollowState::SoundServer;
    DeviceFollowStep out{state};
    DeviceFollowState &next = out.next;
    switch (event.kind) {
    case Kind::Watched:
        if (state.lists != Lists::Unwatched) {
            out.accepted = false;
            break;
        }
        next.lists = Lists::Stale;
        break;
    case Kind::Listed:
        // Lists nobody follows are current only until the system changes them.
        if (state.lists != Lists::Unwatched)
            next.lists = Lists::Current;
        break;
    case Kind::ListingFailed:
        if (state.lists == Lists::Current)
            next.lists = Lists::Stale;
        break;
    case Kind::PassAsked:
        out.runPass = state.pass == Pass::None;
        next.pass = out.runPass ? Pass::Running : Pass::Again;
        break;
    case Kind::PassDone:
        out.runPass = state.pass == Pass::Again;
        next.pass = out.runPass ? Pass::Running : Pass::None;
        break;
    case Kind::PassStopped:
        next.pass = Pass::None;
        break;
    case Kind::SoundLost:
        if (state.soundLost()) {
            out.accepted = false;
            break;
        }
        next.server = event.inVoice ? Server::LostInVoice : Server::LostOutOfVoice;
        if (state.lists == Lists::Current)
            next.lists = Lists::Stale;
        break;
    case Kind::SoundBack:
        out.rejoin = state.server == Server::LostInVoice;
        next.server = Server::Returned;
        break;
    case Kind::VoiceJoined:
        if (state.server == Server::Returned)
            next.server = Server::Present;
        break;
    }
    return out;
}

} // namespace twc::voicechat
