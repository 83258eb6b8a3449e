#include "voice/engine/room_sound.h"

#include "voice/remote_audio_output.h"

namespace twc::engine {

std::shared_ptr<RoomSound> RoomSound::shared()
{
    static std::weak_ptr<RoomSound> instance;
    auto sound = instance.lock();
    if (!sound) {
        sound = std::shared_ptr<RoomSound>(new RoomSound);
        instance = sound;
    }
    return sound;
}

RoomSound::RoomSound()
    : m_mix(std::make_shared<RemoteAudioMix>())
{
}

RoomSound::~RoomSound() = default;

bool RoomSound::platformHasOutput()
{
    return remoteAudioOutputAvailable();
}

std::shared_ptr<void> RoomSound::hold(const QString &outputName)
{
    if (!m_output)
        m_output = openRemoteAudioOutput(m_mix, outputName);
    if (!m_output)
        return nullptr;
    ++m_holders;
    // The hold keeps this object, so a room client that outlives the facility still
    // releases it.
    return std::shared_ptr<void>(m_mix.get(), [self = shared_from_this()](void *) { self->release(); });
}

void RoomSound::release()
{
    if (m_holders > 0 && --m_holders == 0)
        m_output.reset();
}

} // namespace twc::engine
