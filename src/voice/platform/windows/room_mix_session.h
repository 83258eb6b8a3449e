#pragma once

// The audio session of the room's mix, the same on every run, so that the system keeps
// the user's setting for it and the launcher's global volume can reach it by name.

#include <guiddef.h>

namespace twc {

inline constexpr GUID kRoomMixSessionGuid = {0x22ea37a7, 0xeb9b, 0x4516, {0x87, 0x3f, 0x92, 0x05, 0xba, 0xb6, 0x7d, 0x9c}};

} // namespace twc
