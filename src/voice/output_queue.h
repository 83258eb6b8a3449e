#pragma once

// How much of the room's sound the output keeps queued (our buffer and the device's): 20 ms
// at first, which an idle machine holds; 10 ms more each time the system found the stream
// empty (a busy machine: the game runs beside it), up to 60 ms, for the stream's life: one
// crackle, not one a minute. The platforms' outputs (PulseAudio, WASAPI) follow it.

#include "state/debug_console.h"

#include <algorithm>

namespace twc::output_queue {

constexpr int kStartMs = 20;
constexpr int kStepMs = 10;
constexpr int kMaxMs = 60;

// The queue after the stream ran dry with ms queued: longer, and said on the debug console;
// the same at the cap.
inline int grownAfterRunningDry(int ms)
{
    if (ms >= kMaxMs)
        return ms;
    const int grown = std::min(ms + kStepMs, kMaxMs);
    debug::line(lcVoice(), QStringLiteral("Voix de la salle : le système a attendu le son ; tampon porté à %1 ms.").arg(grown));
    return grown;
}

} // namespace twc::output_queue
