#pragma once

// Puts a page state in a call as joining leaves it, with a room client the caller has
// connected: for tests and benchmarks of what happens during a call, without the backend.

#include "page/launcher_home_page_state.h"
#include "voice/devices/audio_devices.h"
#include "voice/room/room_panel.h"

namespace twc {
struct PageStateTestAccess {
    // The page takes the client as a join does: it follows the room's changes and its loss.
    static void joinWith(LauncherHomePageState &s, std::shared_ptr<VoiceRoomClient> client, const QString &room)
    {
        s.adoptVoiceClient(std::move(client));
        s.m_voice = {voicechat::VoicePhase::Joined, room};
        s.requestRepaint();
    }
};
} // namespace twc
