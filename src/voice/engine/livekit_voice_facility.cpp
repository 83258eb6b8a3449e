#include "voice/engine/livekit_voice_facility.h"

#include "state/debug_console.h"
#include "state/failure.h"
#include "voice/engine/engine_client.h"
#include "voice/engine/livekit_room_client.h"
#include "voice/engine/platform_audio.h"
#include "voice/application_volume.h"

#include <QCoreApplication>

namespace twc {
namespace {

using namespace twc::engine;

class LiveKitVoiceFacility final : public VoiceFacility {
public:
    explicit LiveKitVoiceFacility(QString path)
        : m_path(std::move(path))
    {
    }

    std::unique_ptr<VoiceRoomClient> createRoomClient() override
    {
        auto engine = startEngine();
        QString audioFailure;
        try {
            startAudio(engine);
        } catch (const Failure &failure) {
            // The room still connects and plays nothing; the microphone says why.
            audioFailure = failure.description();
            debug::line(lcVoice(), QStringLiteral("Voix : %1").arg(audioFailure));
        }
        return std::make_unique<LiveKitRoomClient>(engine, m_audio, audioFailure);
    }

    QCoro::Task<QList<AudioDevice>> listDevices() override
    {
        auto engine = startEngine();
        const DeviceLists lists = startAudio(engine).devices();
        QList<AudioDevice> out;
        const auto add = [&out](const QList<DeviceInfo> &devices, const QString &kind) {
            for (const DeviceInfo &d : devices)
                out.append(AudioDevice{d.guid.isEmpty() ? QString::number(d.index) : d.guid, d.name, kind});
        };
        add(lists.recording, QStringLiteral("audioinput"));
        add(lists.playout, QStringLiteral("audiooutput"));
        co_return out;
    }

    void setOutputVolume(double volume) override
    {
        if (!m_volume)
            m_volume = makeApplicationVolume();
        m_volume->set(volume);
    }

private:
    QString enginePath() const
    {
        if (!m_path.isEmpty())
            return m_path;
        const QString fromEnvironment = qEnvironmentVariable("TWC_LIVEKIT_ENGINE");
        if (!fromEnvironment.isEmpty())
            return fromEnvironment;
        return EngineLibrary::locate(QCoreApplication::applicationDirPath());
    }

    std::shared_ptr<EngineClient> startEngine()
    {
        auto engine = EngineClient::acquire(enginePath());
        if (!engine->failure().isEmpty())
            throw Failure(engine->failure());
        if (engine != m_engine) {
            m_engine = engine;
            m_audio.reset();
        }
        return engine;
    }

    // One module per process: it is the operating system's audio device.
    PlatformAudio &startAudio(const std::shared_ptr<EngineClient> &engine)
    {
        static std::weak_ptr<PlatformAudio> shared;
        static const EngineClient *sharedEngine = nullptr;
        if (!m_audio) {
            m_audio = sharedEngine == engine.get() ? shared.lock() : nullptr;
            if (!m_audio) {
                m_audio = std::make_shared<PlatformAudio>(engine);
                shared = m_audio;
                sharedEngine = engine.get();
            }
        }
        return *m_audio;
    }

    QString m_path;
    std::shared_ptr<EngineClient> m_engine;
    std::shared_ptr<PlatformAudio> m_audio;
    std::unique_ptr<ApplicationVolume> m_volume;
};

} // namespace

std::shared_ptr<VoiceFacility> makeLiveKitVoiceFacility(QString engineLibraryPath)
{
    return std::make_shared<LiveKitVoiceFacility>(std::move(engineLibraryPath));
}

} // namespace twc
