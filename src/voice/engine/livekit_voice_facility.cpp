#include "voice/engine/livekit_voice_facility.h"

#include "state/debug_console.h"
#include "state/failure.h"
#include "voice/engine/engine_client.h"
#include "voice/engine/livekit_room_client.h"
#include "voice/engine/system_audio.h"
#include "voice/engine/room_sound.h"
#include "voice/application_volume.h"
#include "voice/level_meter.h"

#include <QCoreApplication>

#include <algorithm>

namespace twc {
namespace {

using namespace twc::engine;

// The process's one system audio, shared by the facilities of one engine. It outlives a
// lost sound server: its capture opens anew on the server that comes back.
struct SharedAudio {
    std::weak_ptr<SystemAudio> module;
    const EngineClient *engine = nullptr;
};
SharedAudio &sharedAudio()
{
    static SharedAudio shared;
    return shared;
}

// The call's recording as a level meter: it opens nothing, and closes nothing either. A
// recording that stops shows silence until the call records again, when its level comes
// back by itself.
class CaptureLevelMeter final : public MicrophoneLevelMeter {
public:
    explicit CaptureLevelMeter(std::shared_ptr<SystemAudio> audio)
        : m_audio(std::move(audio))
    {
        m_audio->listenToLevel(true);
        m_connections = {
            QObject::connect(m_audio.get(), &SystemAudio::microphoneLevel, this, &MicrophoneLevelMeter::level),
            QObject::connect(m_audio.get(), &SystemAudio::recordingFailed, this, [this] { Q_EMIT level(-100.0); }),
        };
    }
    ~CaptureLevelMeter() override { close(); }

    void close() override
    {
        if (!m_audio)
            return;
        for (const QMetaObject::Connection &c : m_connections)
            QObject::disconnect(c);
        m_audio->listenToLevel(false);
        m_audio.reset();
    }

private:
    std::shared_ptr<SystemAudio> m_audio;
    QList<QMetaObject::Connection> m_connections;
};

class LiveKitVoiceFacility final : public VoiceFacility {
public:
    explicit LiveKitVoiceFacility(QString path)
        : m_path(std::move(path))
    {
    }

    ~LiveKitVoiceFacility() override
    {
        for (const QMetaObject::Connection &c : m_monitorConnections)
            QObject::disconnect(c);
    }

    std::unique_ptr<VoiceRoomClient> createRoomClient() override
    {
        auto engine = startEngine();
        QString audioFailure;
        std::shared_ptr<SystemAudio> audio;
        try {
            startAudio(engine);
            audio = m_audio;
        } catch (const Failure &failure) {
            // The room still connects and plays nothing; the microphone says why.
            audioFailure = failure.description();
            debug::line(lcVoice(), QStringLiteral("Voix : %1").arg(audioFailure));
        }
        return std::make_unique<LiveKitRoomClient>(engine, audio, audioFailure, sound());
    }

    QCoro::Task<QList<AudioDevice>> listDevices() override
    {
        auto engine = startEngine();
        SystemAudio &audio = startAudio(engine);
        QList<AudioDevice> out;
        const auto add = [&out](const QList<IdentifiedDevice> &devices, const QString &kind) {
            for (const IdentifiedDevice &d : devices)
                out.append(AudioDevice{d.id, d.label, kind});
        };
        add(audio.inputs(), QStringLiteral("audioinput"));
        add(audio.outputs(), QStringLiteral("audiooutput"));
        co_return out;
    }

    void setOutputVolume(double volume) override
    {
        m_outputVolume = volume;
        if (!m_volume)
            m_volume = makeApplicationVolume();
        m_volume->set(volume);
    }

    void setParticipantVolume(const QString &identity, double volume) override
    {
        if (const auto s = sound())
            s->mix()->setVolume(identity, volume);
    }

    bool participantVolumeAvailable() const override { return RoomSound::platformHasOutput(); }

    AudioDeviceWatch *deviceWatch() override { return monitor().get(); }

    std::unique_ptr<MicrophoneLevelMeter> openLevelMeter(QString inputDeviceId) override
    {
        const auto system = monitor();
        QString name;
        if (inputDeviceId == kSystemDefaultDeviceId || inputDeviceId.isEmpty()) {
            name = system ? system->snapshot().defaultInput : QString();
        } else {
            name = inputDeviceId;
            const bool known = system && std::any_of(system->snapshot().devices.cbegin(), system->snapshot().devices.cend(),
                                                     [&](const SystemAudioDevice &d) { return d.input && d.name == name; });
            if (!known)
                throw Failure(QStringLiteral("micro %1 introuvable").arg(inputDeviceId));
        }
        return openSystemLevelMeter(name);
    }

    std::unique_ptr<MicrophoneLevelMeter> openCallLevelMeter() override
    {
        if (!m_audio)
            return nullptr;
        return std::make_unique<CaptureLevelMeter>(m_audio);
    }

    void setVoiceActivation(std::optional<double> thresholdDbfs) override
    {
        m_voiceActivation = thresholdDbfs;
        if (m_audio)
            m_audio->setVoiceActivation(thresholdDbfs);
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

    // One per process: it owns the system's microphone and the echo canceller.
    SystemAudio &startAudio(const std::shared_ptr<EngineClient> &engine)
    {
        SharedAudio &shared = sharedAudio();
        // Nothing opens while the server is gone.
        if (m_systemAudioLost)
            throw AudioUnavailable(QStringLiteral("Audio du système indisponible : serveur de son perdu"));
        if (!m_audio) {
            m_audio = shared.engine == engine.get() ? shared.module.lock() : nullptr;
            if (!m_audio) {
                const auto room = sound();
                m_audio = std::make_shared<SystemAudio>(engine, monitor(), room ? room->mix() : nullptr);
                shared.module = m_audio;
                shared.engine = engine.get();
            }
            m_audio->setVoiceActivation(m_voiceActivation);
        }
        return *m_audio;
    }

    void onSystemAudioLost()
    {
        // No room starts on a server that is gone; the capture ends by itself.
        m_systemAudioLost = true;
    }

    void onSystemAudioBack()
    {
        m_systemAudioLost = false;
        // The volume's own connection to the sound server died with it.
        if (m_volume) {
            m_volume = makeApplicationVolume();
            m_volume->set(m_outputVolume);
        }
    }

    // One per process, shared by every room: volumes set before a room live in its mix.
    std::shared_ptr<RoomSound> sound()
    {
        if (!m_sound && RoomSound::platformHasOutput())
            m_sound = RoomSound::shared();
        return m_sound;
    }

    // One per process, started on first use: the system's device list and its changes.
    std::shared_ptr<DeviceMonitor> monitor()
    {
        static std::weak_ptr<DeviceMonitor> shared;
        if (!m_monitorTried) {
            m_monitorTried = true;
            m_monitor = shared.lock();
            if (!m_monitor) {
                m_monitor = DeviceMonitor::create();
                shared = m_monitor;
            }
            if (m_monitor) {
                m_monitorConnections = {
                    QObject::connect(m_monitor.get(), &AudioDeviceWatch::systemAudioLost, [this] { onSystemAudioLost(); }),
                    QObject::connect(m_monitor.get(), &AudioDeviceWatch::systemAudioBack, [this] { onSystemAudioBack(); }),
                };
            }
        }
        return m_monitor;
    }

    QString m_path;
    bool m_monitorTried = false;
    std::shared_ptr<DeviceMonitor> m_monitor;
    std::shared_ptr<EngineClient> m_engine;
    std::shared_ptr<SystemAudio> m_audio;
    std::unique_ptr<ApplicationVolume> m_volume;
    double m_outputVolume = 1.0;
    std::optional<double> m_voiceActivation;
    bool m_systemAudioLost = false;
    QList<QMetaObject::Connection> m_monitorConnections;
    std::shared_ptr<RoomSound> m_sound;
};

} // namespace

std::shared_ptr<VoiceFacility> makeLiveKitVoiceFacility(QString engineLibraryPath)
{
    return std::make_shared<LiveKitVoiceFacility>(std::move(engineLibraryPath));
}

} // namespace twc
