// The voice's microphone on PulseAudio: a recording stream of 10 ms fragments, handed over
// on the connection's own thread.

#include "voice/microphone_capture.h"

#include "state/failure.h"
#include "voice/platform/pulse/connection.h"

namespace twc {
namespace {

class PulseCapture final : public MicrophoneCapture {
public:
    PulseCapture(const QByteArray &input, Frames frames, Failed failed)
        : m_recording(input, "Voix", kFrameSamples, std::move(frames), std::move(failed))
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
