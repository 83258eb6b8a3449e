#pragma once

// A room client written from what the interface promises, for the faults the real engine
// cannot produce on demand: a microphone that fails after the room connected, a disconnect
// that fails. Everything else behaves as the interface says.

#include "state/failure.h"
#include "state/platform.h"

#include <QCoro/QCoroTimer>
#include <QStringList>
#include <QTimer>

namespace twc::test {

struct VoiceScript {
    bool failMicrophone = false;
    bool failListing = false;
    int listings = 0; // listDevices calls
    bool failDisconnect = false;
    QStringList journal; // calls, in order, across all clients
    QList<AudioDevice> devices{{"mic-1", "Micro intégré", "audioinput"},
                               {"out-1", "Haut-parleurs", "audiooutput"},
                               {"cam-1", "Caméra", "videoinput"}};
    // The people every connected room shows (ScriptedRoom::showPeople tells of a change).
    QList<VoiceParticipant> people;
    // Whether the platform can give one participant a volume of their own, and the
    // volumes given, in order.
    bool participantVolumeAvailable = true;
    QList<std::pair<QString, double>> participantVolumes;
};

class ScriptedRoom final : public VoiceRoomClient {
public:
    explicit ScriptedRoom(VoiceScript *script) : m_script(script) {}

    QCoro::Task<void> connect(QString url, QString) override
    {
        co_await yield();
        m_script->journal << QStringLiteral("connect ") + url;
        m_connected = true;
    }
    QCoro::Task<void> setMicrophoneEnabled(bool enabled) override
    {
        co_await yield();
        m_script->journal << QStringLiteral("microphone %1").arg(enabled ? "on" : "off");
        if (m_script->failMicrophone)
            throw Failure(QStringLiteral("Could not open the audio input"));
    }
    bool hasLocalParticipant() const override { return m_connected; }
    QCoro::Task<void> disconnect() override
    {
        co_await yield();
        m_script->journal << QStringLiteral("disconnect");
        if (m_script->failDisconnect)
            throw Failure(QStringLiteral("signal client closed unexpectedly"));
        m_connected = false;
    }
    QCoro::Task<void> selectAudioInput(AudioDevice d) override
    {
        co_await yield();
        m_script->journal << QStringLiteral("input ") + d.deviceId;
    }
    QCoro::Task<void> selectAudioOutput(AudioDevice d) override
    {
        co_await yield();
        m_script->journal << QStringLiteral("output ") + d.deviceId;
    }

    void loseConnection() { Q_EMIT connectionLost(QStringLiteral("server shut down")); }
    QList<VoiceParticipant> participants() const override
    {
        return m_connected ? m_script->people : QList<VoiceParticipant>{};
    }
    void showPeople() { Q_EMIT roomViewChanged(); }

private:
    static QCoro::Task<void> yield()
    {
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(1);
        co_await timer; // every call suspends, as the real client does
    }

    VoiceScript *m_script;
    bool m_connected = false;
};

class ScriptedVoice final : public VoiceFacility {
public:
    VoiceScript script;
    QList<ScriptedRoom *> rooms;
    // Set: the facility follows the system's devices, and `watch` tells of their changes.
    bool followsSystem = false;
    AudioDeviceWatch watch;

    AudioDeviceWatch *deviceWatch() override { return followsSystem ? &watch : nullptr; }
    void setParticipantVolume(const QString &identity, double volume) override
    {
        script.participantVolumes.append({identity, volume});
    }
    bool participantVolumeAvailable() const override { return script.participantVolumeAvailable; }

    std::unique_ptr<VoiceRoomClient> createRoomClient() override
    {
        auto room = std::make_unique<ScriptedRoom>(&script);
        rooms << room.get();
        return room;
    }
    QCoro::Task<QList<AudioDevice>> listDevices() override
    {
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(1);
        co_await timer;
        ++script.listings;
        if (script.failListing)
            throw Failure(QStringLiteral("The sound service did not answer"));
        // A copy made here: returning the member itself was seen to give an empty list at
        // the second call.
        QList<AudioDevice> listed = script.devices;
        co_return listed;
    }
};

} // namespace twc::test
