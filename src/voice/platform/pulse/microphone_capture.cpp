// The voice's microphone on PulseAudio: a recording stream of 20 ms fragments, each handed
// over as two 10 ms frames on the connection's own thread. One wake-up per fragment, not
// per frame: half the wake-ups of 10 ms fragments for 5 ms more delay on average.

#include "voice/microphone_capture.h"

#include "state/failure.h"
#include "voice/platform/pulse/connection.h"

namespace twc {
namespace {

class PulseCapture final : public MicrophoneCapture {
public:
    static constexpr int kFramesPerFragment = 2;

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
