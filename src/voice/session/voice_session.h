#pragma once

// The voice session: the presence checks that find the player in the game, the joins that
// follow them, the room client and its own changes (the engine's reconnection, the
// organisers' hand on the microphone), the microphone, leaving, the sound server's loss and
// return, and the microphone held while the game the launcher started is closed. Shown by
// the voice card.
//
// Rooms hand over without a gap: a new room is joined beside the current one, which plays
// on until the new room's sound flows, then fades out (kFadeMs) and is held, connected,
// silent and with the microphone off, for kHoldMs, so that walking back along a border
// is instant; then it is left. At most two rooms are connected at once.
//
// Threading: UI thread only; coroutines suspend at platform calls, and other events run
// meanwhile. Where the session is lives in one VoiceSessionState, moved only by voiceStep.
//
// Repaint rule: changes ask for one `changed`, given when control returns to the event
// loop. The status line at the foot of the window is the page's (PageServices).

#include "settings/local_settings.h"
#include "state/page_links.h"
#include "state/platform.h"
#include "state/repaint_rule.h"
#include "voice/closed_game_hold.h"
#include "voice/devices/call_devices.h"
#include "voice/devices/voice_call.h"
#include "voice/join_retry.h"
#include "voice/microphone_state.h"
#include "voice/room/voice_room_source.h"
#include "voice/voice_session_state.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>
#include <variant>

namespace twc {

class BackendClient;
struct BackendReply;
struct BackendFailure;

namespace voicechat {
class VoiceJoinAttempt;
struct JoinHost;
struct JoinOutcome;
enum class CheckFailure;
} // namespace voicechat

class VoiceSession : public QObject,
                     public GameLaunchFollower,
                     public VoiceCall,
                     public VoiceRoomSource {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the page state")
    Q_PROPERTY(bool autoConnectVoice READ autoConnectVoice NOTIFY changed)
    Q_PROPERTY(bool voiceConnected READ voiceConnected NOTIFY changed)
    Q_PROPERTY(bool voiceConnecting READ voiceConnecting NOTIFY changed)
    Q_PROPERTY(bool microphoneEnabled READ microphoneEnabled NOTIFY changed)
    Q_PROPERTY(bool speakingAllowed READ speakingAllowed NOTIFY changed)
    Q_PROPERTY(QString voiceStatus READ voiceStatus NOTIFY changed)
    Q_PROPERTY(QString presenceStatus READ presenceStatus NOTIFY changed)
    Q_PROPERTY(bool voiceRoomPresent READ voiceRoomPresent NOTIFY changed)
    Q_PROPERTY(int rebuildCount READ rebuildCount NOTIFY changed)

public:
    struct Dependencies {
        std::shared_ptr<BackendClient> backend; // presence checks and media tokens
        std::shared_ptr<VoiceFacility> voice;   // the room clients
    };
    VoiceSession(Dependencies dependencies, const SessionFacts &session, PageServices &page,
                 QObject *parent = nullptr);
    ~VoiceSession() override;
    // The game and the devices read the session, so they are created after it; the page
    // links them before anything runs.
    void link(const GameFacts &game, CallDevices &devices);

    bool autoConnectVoice() const { return m_autoConnectVoice; }
    // Where the session is, with the room joined.
    const voicechat::VoiceSessionState &state() const { return m_state; }
    // In a room (joined, reconnecting, switching away, or leaving one).
    bool voiceConnected() const { return m_state.inRoom(); }
    // A join attempt is under way.
    bool voiceConnecting() const { return m_state.joining(); }
    // The microphone as it is: the player's choice, unless it is held off because the game
    // the launcher started has closed, or the organisers cut it or withdrew the right to speak.
    bool microphoneEnabled() const
    {
        return m_microphone.on();
    }
    // False while the organisers have withdrawn the player's right to speak.
    bool speakingAllowed() const { return !m_microphone.speechWithdrawn; }
    bool microphoneHeldForClosedGame() const { return m_microphone.heldForClosedGame; }
    QString voiceStatus() const { return m_voiceStatus; }
    QString presenceStatus() const { return m_presenceStatus; }
    std::optional<QString> currentVoiceRoom() const { return m_state.room; }
    // The in-game room the presence checks ask about.
    QString luantiRoom() const { return m_luantiRoom; }
    const voicechat::JoinRetryPolicy &joinRetry() const { return m_joinRetry; }
    bool presenceTimerActive() const { return m_presenceTimer.isActive(); }
    VoiceRoomClient *voiceRoom() const { return m_voiceRoom.get(); }
    bool voiceRoomPresent() const { return m_voiceRoom != nullptr; }
    // The room handed over a moment ago, still connected beside the current one; null
    // when none is held.
    VoiceRoomClient *heldVoiceRoom() const { return m_heldRoom.get(); }
    // How long a room handed over stays connected, and how long it takes to fade out.
    // Ten seconds are five presence checks: a player pacing along a border (a check on
    // each side) goes back and forth on held connections only, never a new one, while a
    // room walked away from is left soon enough that its people stop seeing the player.
    static constexpr int kHoldMs = 10000;
    static constexpr int kFadeMs = 300;
    // The longest the old room plays on while the new one's sound has not come yet.
    static constexpr int kFadeWaitMs = 1500;
    int presenceFailures() const { return m_presenceFailures; }
    int rebuildCount() const { return m_repaint.count(); }
    void requestRepaint() { m_repaint.request(); }

    // Operations. Each coroutine completes when its work is done; none lets a failure escape.
    QCoro::Task<> connectVoice();
    QCoro::Task<> syncVoiceRoomWithLuanti();
    QCoro::Task<> connectLiveKit(QString room);
    void startVoicePresencePolling();
    QCoro::Task<> disconnectVoice();
    QCoro::Task<> toggleMicrophone();
    // The automatic voice switch; the settings are saved.
    QCoro::Task<> onAutoConnectVoiceChanged(bool value);

    // Buttons and controls start an operation and do not wait for it.
    Q_INVOKABLE void pressJoinVoice();
    Q_INVOKABLE void pressMicrophone();
    Q_INVOKABLE void pressLeaveVoice();
    Q_INVOKABLE void switchAutoConnectVoice(bool value);

    // What the other parts tell the session (the page wires them).
    // A preparation's choice of automatic voice, with the event whose lobby to ask about.
    void connectionPrepared(bool autoConnectVoice);
    // The player set the output volume.
    void outputVolumeSet(int percent);
    // Push-to-talk's word: whether the microphone may send now (always, outside
    // push-to-talk). The player's choice stays as it is: a microphone that is on stays
    // published and is only muted between presses.
    void setKeyTransmits(bool transmits);
    // The devices were listed: the system's audio answered.
    void devicesListed() { m_joinRetry.devicesChanged(); }
    // The sound server went away: the room is left and voice waits; when it is back, the
    // lists are read again (the saved choices apply) and the player joins again.
    QCoro::Task<> onSystemAudioLost();
    // tookVoice: the loss took the player out of a room or a join.
    QCoro::Task<> onSystemAudioBack(bool tookVoice);

    // The game's side.
    QCoro::Task<> gameStarted() override;
    QCoro::Task<> followStartedGame() override;

    // The saved choice of automatic voice, and what a save writes of it.
    void restoreSettings(const LocalSettings::Values &saved);
    QList<std::pair<QString, QVariant>> settingsValues() const;
    // The page goes: the join under way is abandoned, the checks stop, the room is left
    // in the background and nothing is drawn any more.
    void dispose();

Q_SIGNALS:
    void changed();

private:
    friend struct PageStateTestAccess;

    // What the audio devices read.
    std::shared_ptr<VoiceRoomClient> callClient() const override { return m_voiceRoom; }
    bool inVoice() const override { return voiceConnected() || voiceConnecting(); }
    bool speakingInCall() const override { return voiceConnected() && microphoneEnabled(); }
    // What the room panel reads.
    VoiceRoomClient *roomClient() const override { return m_voiceRoom.get(); }
    std::optional<QString> joinedRoom() const override { return m_state.room; }

    // ---- Presence checks and joins ----
    void onPresenceTick();
    // A presence check; from a tick, a join waits for the retry policy.
    QCoro::Task<> checkPresence(bool fromTick);
    // The reply of a presence check when it was accepted; otherwise counts the failure,
    // writes its texts and gives nothing.
    const BackendReply *acceptedPresence(const std::variant<BackendReply, BackendFailure> &outcome, const QString &token);
    // Counts a failed presence check and shows the texts of its kind.
    void countFailedPresenceCheck(voicechat::CheckFailure kind, const QString &description);
    // Hands the joined room over to `to` (joined beside it), or goes back into the held
    // room when `to` is it.
    QCoro::Task<> switchVoiceRoom(QString to);
    QCoro::Task<> resumeHeldRoom();
    // The room handed over: held beside the new one, faded out once the new one's sound
    // flows, left when the hold ends.
    void holdRoom(std::shared_ptr<VoiceRoomClient> room);
    void onFadeTick();
    // Leaves the held room (in the background) and forgets it.
    void leaveHeldRoom();
    void leaveInBackground(std::shared_ptr<VoiceRoomClient> client, const QString &what);
    // Turns a room's microphone off without waiting (the room is no longer the player's).
    void muteInBackground(std::shared_ptr<VoiceRoomClient> client);
    // Leaves the held client's room; false (and a counted failure) when leaving failed.
    QCoro::Task<bool> leaveVoiceClient();
    // handOver: the client joins beside the current room, which stays the player's until
    // the join is done.
    voicechat::JoinHost joinHost(bool handOver);
    void showJoinPhase();
    void adoptVoiceClient(std::shared_ptr<VoiceRoomClient> client);
    void adoptIncomingClient(std::shared_ptr<VoiceRoomClient> client);
    // Follows a client's loss and its room view; once per client.
    void followClient(const std::shared_ptr<VoiceRoomClient> &client);
    void applyJoinOutcome(const QString &room, const voicechat::JoinOutcome &outcome);

    // ---- The microphone and the room's own changes (voice_session_microphone.cpp) ----
    // Mutes or unmutes the held client's microphone; the failure's text, or a null string.
    QCoro::Task<QString> sendMicrophoneState(bool on);
    // Cuts the microphone as m_closedGameHold rules; a presence that sees the player, a
    // launch or the player's own press puts their choice back.
    QCoro::Task<> holdMicrophoneForClosedGame();
    QCoro::Task<> releaseMicrophoneHold();
    // Sends the microphone as it should be now (speech given back, a hold released).
    QCoro::Task<> reapplyMicrophone();
    // Follows a new room client's events; called once per client, right after creation.
    void watchVoiceRoom(VoiceRoomClient *client);
    void onVoiceRoomViewChanged(VoiceRoomClient *client);
    void onVoiceConnectionLost(VoiceRoomClient *client, const QString &reason);
    // Takes up what the organisers did to the microphone (the media server's word on the
    // client); true when it changed what the card shows. applyMicrophone: speech given
    // back sends the player's microphone choice (a join in progress sends it itself).
    bool followOrganisers(VoiceRoomClient *client, bool applyMicrophone);
    // What the card says while the organisers' hand holds (empty when it does not); the
    // presence checks keep it rather than "Voix connectée…".
    QString organisersText() const;
    // text, or in a call the organisers' text while their hand holds: it explains the
    // microphone better than the presence texts do.
    QString unlessOrganisers(const QString &text) const;

    // Moves the session: the one place its state changes. Writes the step's texts and
    // repaints when the event applied; false when it did not (nothing changed).
    bool voiceStep(voicechat::VoiceEvent event);
    // What voice speaks with: the session's token (see SessionFacts).
    QString sessionToken() const { return m_session.sessionToken(); }
    QString maskedVoiceText(const QString &text) const;
    // Writes the status line (the page's).
    void showStatus(const QString &text) { m_page.showStatus(text); }

    Dependencies m_deps;
    const SessionFacts &m_session;
    PageServices &m_page;
    const GameFacts *m_game = nullptr;  // set by link()
    CallDevices *m_devices = nullptr;   // set by link()
    RepaintRule m_repaint;
    bool m_mounted = true;

    bool m_autoConnectVoice = true;
    voicechat::VoiceSessionState m_state;
    voicechat::MicrophoneState m_microphone;
    bool m_keyTransmits = true; // push-to-talk lets the microphone send
    std::optional<qint64> m_speechGivenBackMs; // when it allowed publishing again
    static constexpr qint64 kSpeechGivenBackShownMs = 8000;
    voicechat::ClosedGameHold m_closedGameHold;
    QString m_voiceStatus;
    QString m_presenceStatus;
    QString m_luantiRoom;
    // Runs while the presence is polled.
    QTimer m_presenceTimer;
    // Shared so that an operation awaiting a call on a client keeps it alive while another
    // operation replaces or clears the field.
    std::shared_ptr<VoiceRoomClient> m_voiceRoom;
    // A hand-over's new room while it is being joined, and the room handed over.
    std::shared_ptr<VoiceRoomClient> m_incoming;
    std::shared_ptr<VoiceRoomClient> m_heldRoom;
    QTimer m_holdTimer;
    QTimer m_fadeTimer;
    int m_fadeWaitedMs = 0;
    int m_presenceFailures = 0;
    // The join under way, if any.
    std::shared_ptr<voicechat::VoiceJoinAttempt> m_attempt;
    voicechat::JoinRetryPolicy m_joinRetry;
};

} // namespace twc
