#pragma once

// Plays a RemoteAudioMix on the system's default output, with low latency, as a normal
// playback stream of this process (so the device monitor moves it with the user's
// choice, and the launcher's global volume reaches it).
//
// PulseAudio: a stream marked with kRoleProperty = kRoleValue, fed from the library's own
// thread. Windows: WASAPI in an audio session of its own (kRoomMixSessionGuid), fed from
// a thread of its own.
//
// Threading: create and destroy on one thread; destruction stops the stream and its
// thread and waits for nothing else. A sound server that goes away ends the stream (a
// line on the debug console); the object stays safe to destroy.

#include <QString>

#include <memory>

namespace twc {

class RemoteAudioMix;

class RemoteAudioOutput {
public:
    static constexpr const char *kRoleProperty = "tarnwick.role";
    static constexpr const char *kRoleValue = "room-mix";

    virtual ~RemoteAudioOutput() = default;
};

// Plays on outputName, the system's name of an output (a PulseAudio sink, a Windows
// endpoint id); empty: the system's default output. Null (and one line on the debug
// console) where this platform has no output here, or the sound server or the device
// cannot be reached.
std::unique_ptr<RemoteAudioOutput> openRemoteAudioOutput(std::shared_ptr<RemoteAudioMix> mix,
                                                         const QString &outputName = {});

// Whether this platform has an output for the mix at all.
bool remoteAudioOutputAvailable();

} // namespace twc
