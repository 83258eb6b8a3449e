#pragma once

// One attempt to join a voice room: it asks the backend for a media access token,
// connects a new room client, publishes the microphone and applies the devices, in that
// order, and ends with a typed outcome. It owns its client until the page takes it over,
// watches that client's connection while joining, and masks its own secrets in every text
// it gives back.
//
// Lives on the UI thread; held by a shared_ptr for as long as run() is under way.

#include "state/platform.h"

#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace twc {

class BackendClient;

namespace voicechat {

struct JoinRequest {
    qint64 eventId = 1;
    QString room;
    QString login;
    QString eventToken;
};

// What the attempt needs from its owner, called on the UI thread.
struct JoinHost {
    std::function<void()> phaseChanged;
    // The client is connected: the owner holds it from now on (its room controls act on it).
    std::function<void(std::shared_ptr<VoiceRoomClient>)> adopt;
    // Whether the owner still holds this client (false: left or replaced meanwhile).
    std::function<bool(const VoiceRoomClient *)> holds;
    // The owner gives the client up again (the attempt has left its room).
    std::function<void(const VoiceRoomClient *)> release;
    std::function<bool()> microphoneWanted;
    // Whether a wanted microphone may send now (push-to-talk between presses: no); it is
    // published all the same, then muted. Empty: always.
    std::function<bool()> microphoneSends;
    // The microphone is set in the new room (published when wanted): a hand-over mutes the
    // room it comes from now, so that never both rooms hear the player. Empty: nothing.
    std::function<void()> microphoneReady;
    // Lists and applies the chosen devices to the adopted client.
    std::function<QCoro::Task<>()> applyDevices;
};

struct JoinOutcome {
    enum class Kind {
        Joined,           // in the room; the owner holds the client
        TokenRefused,     // the backend refused the media token
        TokenIncomplete,  // the token reply lacks the address or the token
        AudioUnavailable, // the system's audio cannot be used; the client has left
        NetworkBlocked,   // no sound path to the media server got through
        Failed,           // anything else; a connected client stays with the owner
        Abandoned,        // the owner left or replaced the client meanwhile
    };
    Kind kind = Kind::Failed;
    QString text;      // the failure's description, secrets masked
    QString replyText; // TokenRefused, TokenIncomplete: the backend's reply as shown
};

class VoiceJoinAttempt final : public QObject {
    Q_OBJECT
public:
    enum class Phase { RequestingToken, Connecting, Microphone, Devices, Joined, Failed, Abandoned };
    Q_ENUM(Phase)

    VoiceJoinAttempt(std::shared_ptr<BackendClient> backend, std::shared_ptr<VoiceFacility> voice,
                     JoinRequest request, JoinHost host);
    ~VoiceJoinAttempt() override;

    // Runs once.
    QCoro::Task<JoinOutcome> run();
    // The owner no longer wants the room: the attempt stops at its next step, leaving the
    // room if it got that far, and ends as Abandoned.
    void abandon() { m_abandoned = true; }

    Phase phase() const { return m_phase; }
    const JoinRequest &request() const { return m_request; }
    // Connecting and later: what the token reply said, for the status line.
    QString tokenSummary() const { return m_tokenSummary; }
    // Whether `client` is the one this attempt is joining with.
    bool owns(const VoiceRoomClient *client) const { return client && client == m_client.get(); }
    // `text` with the event token and the access token masked in every form.
    QString masked(const QString &text) const;

private:
    void enter(Phase phase);
    QCoro::Task<JoinOutcome> joinWithToken(QString address);
    QCoro::Task<JoinOutcome> leaveFor(JoinOutcome outcome);
    JoinOutcome fail(JoinOutcome::Kind kind, const QString &text);

    std::shared_ptr<BackendClient> m_backend;
    std::shared_ptr<VoiceFacility> m_voice;
    JoinRequest m_request;
    JoinHost m_host;
    Phase m_phase = Phase::RequestingToken;
    QString m_accessToken;
    QString m_tokenSummary;
    std::shared_ptr<VoiceRoomClient> m_client;
    QMetaObject::Connection m_lostHook;
    bool m_lost = false;
    bool m_abandoned = false;
};

} // namespace voicechat
} // namespace twc
