// Systems without a sound server we know how to reach: no microphone for the voice.

#include "voice/microphone_capture.h"

#include "state/failure.h"

namespace twc {

std::unique_ptr<MicrophoneCapture> MicrophoneCapture::open(const QString &, Frames, Failed)
{
    throw AudioUnavailable(QStringLiteral("Audio du système indisponible sur ce système."));
}

} // namespace twc
