#pragma once

// Puts a page state in a call as joining leaves it, with a room client the caller has
// connected: for tests and benchmarks of what happens during a call, without the backend.

#include "state/launcher_home_page_state.h"

namespace twc {
struct PageStateTestAccess {
    static void joinWith(LauncherHomePageState &s, std::shared_ptr<VoiceRoomClient> room)
    {
        s.m_voiceRoom = std::move(room);
        s.m_voiceConnected = true;
        s.requestRepaint();
    }
};
} // namespace twc
