#pragma once

// The microphone recorded by the launcher itself for the voice: 10 ms frames of 48 kHz
// mono 16-bit, handed to a callback on a thread of the capture's own until it is closed
// or the device fails; the thread may wake for a few frames at a time and hand them over
// one right after the other. Opening is done on the caller's thread, so a microphone that
// cannot open is known at once; a sound server that goes away ends the capture, and a
// new one opens on the server that comes back.

#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>

namespace twc {

class MicrophoneCapture {
public:
    static constexpr int kSampleRate = 48000;
    static constexpr int kFrameSamples = kSampleRate / 100;

    // Both on the capture's thread. frames may change the samples it is given.
    using Frames = std::function<void(qint16 *samples, int count)>;
    using Failed = std::function<void(const QString &description)>;

    // Opens the input the system names (empty: the system's default). Throws
    // twc::AudioUnavailable when it cannot open, or where the platform has no capture.
    static std::unique_ptr<MicrophoneCapture> open(const QString &inputName, Frames frames, Failed failed);

    // Stops the thread and closes the device; no callback runs after it returns.
    virtual ~MicrophoneCapture() = default;
};

} // namespace twc
