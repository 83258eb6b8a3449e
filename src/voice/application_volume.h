#pragma once

// The loudness of everything this process plays, set where the operating system mixes it:
// this process's PulseAudio playback streams on Linux, this process's audio session on
// Windows. The voice engine has no volume of its own for what it plays; the system's mixer
// scales the room's playout stream where it mixes it anyway, so the audio path gets no
// extra buffering and no extra delay.
//
// Threading: call from the UI thread. The PulseAudio variant talks to the sound server
// from its own thread; set() never waits for the server.

#include <memory>

namespace twc {

class ApplicationVolume {
public:
    virtual ~ApplicationVolume() = default;
    // 0 (silent) to 1 (unchanged); applies to the streams open now and to each one the
    // process opens later (a new room's playout). A system that refuses it is told on
    // the debug console.
    virtual void set(double volume) = 0;
};

// The variant of this platform; one per process is enough.
std::unique_ptr<ApplicationVolume> makeApplicationVolume();

} // namespace twc
