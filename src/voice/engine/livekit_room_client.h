#pragma once

// A voice room on the LiveKit engine: one connection, at most one published microphone.
// Lives on the UI thread.

#include "state/platform.h"
#include "voice/engine/engine_client.h"
#include "voice/engine/media_liveness.h"
#include "voice/engine/system_audio.h"
#include "voice/engine/room_sound.h"

#include <QStringList>
#include <QTimer>

#include <memory>
#include <vector>

namespace twc::engine {

class LiveKitRoomClient final : public VoiceRoomClient {
    Q_OBJECT
public:
    // audio may be null when the system's audio could not be opened: the room then
    // connects, and the microphone and device calls fail with audioFailure. sound (may be
    // null) plays the others through our own mix, each at their own volume.
    LiveKitRoomClient(std::shared_ptr<EngineClient> engine, std::shared_ptr<SystemAudio> audio,
                      QString audioFailure = {}, std::shared_ptr<RoomSound> sound = {});
    // Leaves the room without waiting when still connected.
    ~LiveKitRoomClient() override;

    QCoro::Task<void> connect(QString url, QString accessToken) override;
    QCoro::Task<void> setMicrophoneEnabled(bool enabled) override;
    bool hasLocalParticipant() const override;
    QCoro::Task<void> disconnect() override;
    QCoro::Task<void> selectAudioInput(AudioDevice device) override;
    QCoro::Task<void> selectAudioOutput(AudioDevice device) override;
    QString audioUnavailableReason() const override { return m_audio ? QString() : audioProblem(); }
    QList<VoiceParticipant> participants() const override;
    bool reconnecting() const override { return m_state == State::Connected && m_reconnecting; }
    bool weakConnection() const override { return m_state == State::Connected && m_weak; }
    bool speakingAllowed() const override { return m_mayPublish; }
    bool mutedByServer() const override { return m_mutedByServer; }
    bool microphonePublished() const override { return bool(m_publication); }
    void setHeard(bool heard, int fadeMs) override;
    bool soundFlowing() const override;

    enum class State { Idle, Connecting, Connected, Disconnecting, Closed };
    State state() const { return m_state; }
    // The published microphone's track sid, empty before the first "on".
    QString microphoneTrackSid() const { return m_trackSid; }
    // Remote tracks whose sound goes through our mix now.
    int mixedTracks() const { return int(m_listening.size()); }
    bool microphoneMuted() const { return m_muted; }
    // What the room's connections carried so far (the engine's statistics). Throws
    // twc::Failure when not connected or when the engine has none to give.
    QCoro::Task<MediaPathCounters> pathCounters();

public:
    static constexpr int kReconnectPatienceMs = 5000;

private:
    // A remote participant as the panel needs them.
    struct Person {
        QString identity;
        QString name;
        QList<TrackState> tracks;
    };
    void onRoomSignal(const RoomSignal &signal);
    // Keeps the objects an event hands over for as long as the room lasts.
    void keepObjects(const RoomSignal &signal);
    void onTrackSubscribed(const RoomSignal &signal);
    void onConnectionState(const RoomSignal &signal);
    // The first "on": creates the microphone's track and publishes it.
    QCoro::Task<void> publishMicrophone();
    // Mutes or unmutes the published microphone.
    void muteMicrophone(bool enabled);
    // The server's doing on our own microphone; false when it changed nothing.
    bool followServerHand(const RoomSignal &signal);
    // Applies a room panel event; false when it changed nothing.
    bool updateRoomView(const RoomSignal &signal);
    // The part of updateRoomView about another participant.
    bool updatePerson(const RoomSignal &signal);
    Person *person(const QString &identity);
    void onEngineFailed(const QString &description);
    // A subscribed remote audio track into the mix, and out of it.
    void listen(HandleId track, const QString &identity, const QString &trackSid);
    void stopListening(const std::function<bool(const QString &identity, const QString &trackSid)> &which);
    void reportLost(const QString &reason);
    // The engine reconnects by itself, first to the same media server; one that is gone
    // (a lost node) would hold the player in "Reconnexion voix…" for its ten tries, about
    // 17 s. After kReconnectPatienceMs the room is left and told lost, so that the next
    // presence check joins afresh, where the backend now sends it.
    void setReconnecting(bool reconnecting);
    void giveUpReconnecting();
    // The media path carried nothing for a while: the engine would see it only at its
    // 15 s timeout, so the reconnection starts now.
    void onMediaStalled();
    void releaseMedia();
    // The microphone is no longer published: the next "on" publishes a new one.
    void forgetPublication();
    // Out of our mix: the room is no longer heard.
    void releaseRoomSound();
    void closeLocally();
    void lingerRoom();
    SystemAudio &audio();
    QString masked(const QString &text) const;
    QString audioProblem() const;

    std::shared_ptr<EngineClient> m_engine;
    std::shared_ptr<SystemAudio> m_audio;
    QString m_audioFailure;
    State m_state = State::Idle;
    QStringList m_secrets;
    OwnedHandle m_room;
    OwnedHandle m_participant;
    OwnedHandle m_source;
    OwnedHandle m_track;
    OwnedHandle m_publication;
    // Remote participants, publications and tracks the engine handed over.
    std::vector<OwnedHandle> m_remoteObjects;
    QString m_trackSid;
    bool m_muted = false;
    bool m_mutedByServer = false;
    bool m_mayPublish = true;
    bool m_holdsRecording = false;
    bool m_publishing = false;
    // The room panel's view, kept from the engine's events.
    QString m_identity;
    QString m_localName;
    QList<Person> m_people; // in join order
    QStringList m_speakers;
    bool m_reconnecting = false;
    QTimer m_reconnectPatience;
    MediaLiveness m_liveness;
    bool m_weak = false;
    // The mix, held while the room is joined; no hold: the room is not heard.
    std::shared_ptr<RoomSound> m_sound;
    std::shared_ptr<void> m_soundHold;
    struct Listening {
        QString identity;
        QString trackSid;
        OwnedHandle stream;
        quint64 source = 0;
    };
    std::vector<Listening> m_listening;
    bool m_heard = true;
};

} // namespace twc::engine
