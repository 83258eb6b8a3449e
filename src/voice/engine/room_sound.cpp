#include "voice/engine/room_sound.h"

#include "voice/remote_audio_output.h"

#include <QTimer>

namespace twc::engine {
namespace {
// Long enough for a room switch (leave, token, join), short enough that the system's mixer
// soon shows the launcher's streams as they were once voice is left.
constexpr int kCloseDelayMs = 10000;
} // namespace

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
    , m_closeTimer(new QTimer)
{
    m_closeTimer->setSingleShot(true);
    m_closeTimer->setInterval(kCloseDelayMs);
    QObject::connect(m_closeTimer, &QTimer::timeout, [this] {
        if (m_holders == 0)
            m_output.reset();
    });
}

RoomSound::~RoomSound()
{
    delete m_closeTimer;
}

bool RoomSound::platformHasOutput()
{
#if defined(Q_OS_WIN) || defined(TWC_HAVE_PULSEAUDIO)
    return true;
#else
    return false;
#endif
}

std::shared_ptr<void> RoomSound::hold()
{
    if (!m_output)
        m_output = openRemoteAudioOutput(m_mix);
    if (!m_output)
        return nullptr;
    ++m_holders;
    m_closeTimer->stop();
    // The hold keeps this object, so a room client that outlives the facility still
    // releases it.
    return std::shared_ptr<void>(m_mix.get(), [self = shared_from_this()](void *) { self->release(); });
}

void RoomSound::release()
{
    if (m_holders > 0 && --m_holders == 0)
        m_closeTimer->start();
}

} // namespace twc::engine
