#pragma once

// The voice facility on LiveKit's native engine.

#include "state/platform.h"

#include <QString>

#include <memory>

namespace twc {

// The engine file is loaded on first use, not here, so the launcher starts without it;
// a missing or broken file makes createRoomClient and listDevices throw twc::Failure.
// engineLibraryPath empty: the environment variable TWC_LIVEKIT_ENGINE when set (tests),
// else the engine file beside the running executable.
std::shared_ptr<VoiceFacility> makeLiveKitVoiceFacility(QString engineLibraryPath = {});

} // namespace twc
