// Systems without an output we know how to drive: no mix, and the engine keeps playing the
// room itself.

#include "voice/remote_audio_output.h"

#include "state/debug_console.h"

namespace twc {

std::unique_ptr<RemoteAudioOutput> openRemoteAudioOutput(std::shared_ptr<RemoteAudioMix>, const QString &)
{
    debug::line(lcVoice(), QStringLiteral("Voix de la salle : aucune sortie audio connue ici ; pas de volume par participant."));
    return nullptr;
}

bool remoteAudioOutputAvailable()
{
    return false;
}

} // namespace twc
