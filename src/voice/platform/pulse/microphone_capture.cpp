// The voice's microphone on PulseAudio: a recording stream of 10 ms fragments, handed over
// on the connection's own thread. 20 ms fragments (two frames a wake-up) halved the
// wake-ups but saved no processor time, and a voice sent to two rooms at once was then
// heard garbled in one of them for a moment when the other's microphone went off.

#include "voice/microphone_capture.h"

#include "state/failure.h"
#include "voice/platform/pulse/connection.h"

namespace twc {
namespace {

class PulseCapture final : public MicrophoneCapture {
public:
    static constexpr int kFramesPerFragment = 1;

    PulseCapture(const QByteArray &input, Frames frames, Failed failed)
        : m_recording(input, "Voix", kFrameSamples, kFramesPerFragment, std::move(frames), std::move(failed))
    {
    }

private:
    pulse::Recording m_recording;
};

} // namespace

std::unique_ptr<MicrophoneCapture> MicrophoneCapture::open(const QString &inputName, Frames frames, Failed failed)
{
    try {
        return std::make_unique<PulseCapture>(inputName.toUtf8(), std::move(frames), std::move(failed));
    } catch (const AudioUnavailable &e) {
        throw AudioUnavailable(QStringLiteral("Audio du système (ouverture du micro) : %1").arg(e.description()));
    }
}

} // namespace twc
