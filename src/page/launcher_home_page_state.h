#pragma once

// The page: owns the parts of the launcher (the event session, the game, the audio
// devices, the room panel) and still holds the voice session (presence checks, joins, the
// room client, the microphone, leave). It also holds the status line, the settings' save
// and restore, and the tasks nobody waits for.
//
// Threading: everything runs on the UI thread. Coroutines suspend at platform calls;
// other events run meanwhile. The voice session's state and the devices' loading guard
// overlap.
//
// Repaint rule: requestRepaint() marks the page dirty and schedules one `changed`
// notification for when control returns to the event loop. QML reads the page's fields
// through properties that notify with `changed`; each part has a notification of its own.

#include "state/editable_text.h"
#include "state/page_links.h"
#include "state/platform.h"
#include "state/repaint_rule.h"
#include "voice/closed_game_hold.h"
#include "voice/devices/call_devices.h"
#include "voice/devices/voice_call.h"
#include "voice/join_retry.h"
#include "voice/room/voice_room_source.h"
#include "voice/voice_session_state.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>
#include <variant>

namespace twc {

class LocalSettings;
class BackendClient;
class RoomPanel;
class AudioDevices;
class EventSession;
class LuantiGame;

struct BackendReply;
struct BackendFailure;

namespace voicechat {
class VoiceJoinAttempt;
struct JoinHost;
struct JoinOutcome;
enum class CheckFailure;
} // namespace voicechat

// Everything the page state talks to, handed in at creation.
struct PageDependencies {
    std::shared_ptr<LocalSettings> settings;
    std::shared_ptr<BackendClient> backend;
    std::shared_ptr<FileSystem> files;
    std::shared_ptr<Environment> environment;
    std::shared_ptr<ProcessStarter> processes;
    std::shared_ptr<Clipboard> clipboard;
    std::shared_ptr<VoiceFacility> voice;
    QString backendBaseUrl;    // shown on the event card
    QString defaultLuantiHost; // default game host, and the fallback of a preparation
};

class LauncherHomePageState : public QObject,
                              public PageServices,
                              private GameLaunchFollower,
                              private VoiceRoomSource,
                              private VoiceCall {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("created by the page")
    Q_MOC_INCLUDE("backend/event_session.h")
    Q_MOC_INCLUDE("game/luanti_game.h")
    Q_MOC_INCLUDE("voice/room/room_panel.h")
    Q_MOC_INCLUDE("voice/devices/audio_devices.h")
    // The parts, created with the page and owned by it.
    Q_PROPERTY(twc::EventSession *session READ session CONSTANT)
    Q_PROPERTY(twc::LuantiGame *game READ game CONSTANT)
    Q_PROPERTY(twc::RoomPanel *roomPanel READ roomPanel CONSTANT)
    Q_PROPERTY(twc::AudioDevices *audioDevices READ audioDevices CONSTANT)
    Q_PROPERTY(bool autoConnectVoice READ autoConnectVoice NOTIFY changed)
    Q_PROPERTY(bool voiceConnected READ voiceConnected NOTIFY changed)
    Q_PROPERTY(bool voiceConnecting READ voiceConnecting NOTIFY changed)
    Q_PROPERTY(bool microphoneEnabled READ microphoneEnabled NOTIFY changed)
    Q_PROPERTY(bool speakingAllowed READ speakingAllowed NOTIFY changed)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY changed)
    Q_PROPERTY(QString voiceStatus READ voiceStatus NOTIFY changed)
    Q_PROPERTY(QString presenceStatus READ presenceStatus NOTIFY changed)
    Q_PROPERTY(bool voiceRoomPresent READ voiceRoomPresent NOTIFY changed)
    Q_PROPERTY(int rebuildCount READ rebuildCount NOTIFY changed)

public:
    explicit LauncherHomePageState(PageDependencies dependencies, QObject *parent = nullptr);
    ~LauncherHomePageState() override;

    // Lifecycle.
    void initState();
    void dispose();
    bool mounted() const { return m_mounted; }
    // Tasks started without anyone waiting (button presses, saves) that have not ended;
    // the page must outlive them.
    int backgroundTasks() const { return *m_backgroundTasks; }
    void startDetached(QCoro::Task<> task, const QString &what) override;

    // Repaint rule.
    void requestRepaint();
    int rebuildCount() const { return m_repaint.count(); }

    EventSession *session() const { return m_session; }
    LuantiGame *game() const { return m_game; }
    RoomPanel *roomPanel() const { return m_roomPanel; }
    AudioDevices *audioDevices() const { return m_audioDevices; }

    // Fields (read access; operations write the members directly).
    bool autoConnectVoice() const { return m_autoConnectVoice; }
    // Where the voice session is, with the room joined.
    const voicechat::VoiceSessionState &voiceSession() const { return m_voice; }
    // In a room (joined, reconnecting, switching away, or leaving one).
    bool voiceConnected() const { return m_voice.inRoom(); }
    // A join attempt is under way.
    bool voiceConnecting() const { return m_voice.joining(); }
    // The microphone as it is: the player's choice, unless it is held off because the game
    // the launcher started has closed, or the organisers cut it or withdrew the right to speak.
    bool microphoneEnabled() const
    {
        return m_microphoneEnabled && !m_microphoneHeld && !m_mutedByOrganisers && !m_speechWithdrawn;
    }
    // False while the organisers have withdrawn the player's right to speak.
    bool speakingAllowed() const { return !m_speechWithdrawn; }
    bool microphoneHeldForClosedGame() const { return m_microphoneHeld; }
    QString statusMessage() const override { return m_statusMessage; }
    void showStatus(const QString &text) override;
    QString voiceStatus() const { return m_voiceStatus; }
    QString presenceStatus() const { return m_presenceStatus; }
    std::optional<QString> currentVoiceRoom() const { return m_voice.room; }
    // The in-game room the presence checks ask about.
    QString luantiRoom() const { return m_luantiRoom; }
    const voicechat::JoinRetryPolicy &joinRetry() const { return m_joinRetry; }
    bool presenceTimerActive() const { return m_presenceTimer.isActive(); }
    VoiceRoomClient *voiceRoom() const { return m_voiceRoom.get(); }
    bool voiceRoomPresent() const { return m_voiceRoom != nullptr; }
    int presenceFailures() const { return m_presenceFailures; }
    const PageDependencies &dependencies() const { return m_deps; }

    // Operations. Each coroutine completes when its work is done; none lets a failure
    // escape but getEffectiveLuantiPath.
    QCoro::Task<> connectVoice();
    QCoro::Task<> syncVoiceRoomWithLuanti();
    QCoro::Task<> connectLiveKit(QString room);
    void startVoicePresencePolling();
    QCoro::Task<> disconnectVoice();
    QCoro::Task<> toggleMicrophone();
    QCoro::Task<> copyDiagnostics();

    // The automatic voice switch.
    QCoro::Task<> onAutoConnectVoiceChanged(bool value);

    // The window's geometry as "x,y,width,height", saved with the other settings.
    void setWindowGeometry(const QString &geometry) { m_savedWindowGeometry = geometry; }
    QString windowGeometry() const { return m_savedWindowGeometry; }
    bool restoring() const { return m_restoring; }
    bool restored() const { return m_restored; }
    // Saves every setting; what the window does when it closes. Values are read when the
    // save begins, after a restore under way has ended, so that a value never restored is
    // never written back; they are written in the schema's order. Shows nothing but a
    // credential store that refused the secrets, once; an unreadable settings file throws
    // before anything is written.
    QCoro::Task<> saveSettings() override { return saveLocalConfig(); }
    QCoro::Task<> restoreDone() override;

    // Buttons and controls start an operation and do not wait for it.
    Q_INVOKABLE void pressJoinVoice();
    Q_INVOKABLE void pressMicrophone();
    Q_INVOKABLE void pressLeaveVoice();
    Q_INVOKABLE void switchAutoConnectVoice(bool value);
    // Copies the last lines of the diagnostics file (masked) for the user to send.
    Q_INVOKABLE void pressCopyDiagnostics();

private:
    // The sound server went away: the room is left and voice waits; when it is back, the
    // lists are read again (the saved choices apply) and the player joins again.
    QCoro::Task<> onSystemAudioLost();
    // tookVoice: the loss took the player out of a room or a join.
    QCoro::Task<> onSystemAudioBack(bool tookVoice);

    // What the audio devices read.
    std::shared_ptr<VoiceRoomClient> callClient() const override { return m_voiceRoom; }
    bool inVoice() const override { return voiceConnected() || voiceConnecting(); }
    bool speakingInCall() const override { return voiceConnected() && microphoneEnabled(); }

    // ---- The room's connection and the organisers' hand (src/page/page_room_events.cpp) ----
    // Follows a new room client's panel events; called once per client, right after creation.
    void watchVoiceRoom(VoiceRoomClient *client);
    void onVoiceRoomViewChanged(VoiceRoomClient *client);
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
    // What the room panel reads.
    VoiceRoomClient *roomClient() const override { return m_voiceRoom.get(); }
    std::optional<QString> joinedRoom() const override { return m_voice.room; }
    // ---- end of the room's connection ----


Q_SIGNALS:
    // One notification per rebuild.
    void changed();
    // The start-up restore has put the saved values into the fields (or failed).
    void restoreEnded();

private:
    friend struct PageStateTestAccess;

    QCoro::Task<> saveLocalConfig();
    QCoro::Task<> loadLocalConfig();
    void onPresenceTick();
    // A presence check; from a tick, a join waits for the retry policy.
    QCoro::Task<> checkPresence(bool fromTick);
    // Leaves the joined room for `to`; the session knows the room it leaves.
    QCoro::Task<> switchVoiceRoom(QString to);
    // What voice speaks with: the session's token (see SessionFacts).
    QString sessionToken() const;
    // The game this launcher started has ended (a game started elsewhere is never known to).
    bool gameEnded() const;
    // A preparation's choice of automatic voice, and its lobby as the room to ask about.
    void onConnectionPrepared(bool autoConnectVoice);
    QCoro::Task<> gameStarted() override;
    QCoro::Task<> followStartedGame() override;
    // Mutes or unmutes the held client's microphone; the failure's text, or a null string.
    QCoro::Task<QString> sendMicrophoneState(bool on);
    // Cuts the microphone as m_closedGameHold rules; a presence that sees the player, a
    // launch or the player's own press puts their choice back.
    QCoro::Task<> holdMicrophoneForClosedGame();
    QCoro::Task<> releaseMicrophoneHold();
    // Sends the microphone as it should be now (speech given back, a hold released).
    QCoro::Task<> reapplyMicrophone();
    // Leaves the held client's room; false (and a counted failure) when leaving failed.
    QCoro::Task<bool> leaveVoiceClient();
    void showJoinPhase();
    voicechat::JoinHost joinHost();
    // The reply of a presence check when it was accepted; otherwise counts the failure,
    // writes its texts and gives nothing.
    const BackendReply *acceptedPresence(const std::variant<BackendReply, BackendFailure> &outcome, const QString &token);
    void adoptVoiceClient(std::shared_ptr<VoiceRoomClient> client);
    void applyJoinOutcome(const QString &room, const voicechat::JoinOutcome &outcome);
    QString maskedVoiceText(const QString &text) const;
    void onVoiceConnectionLost(VoiceRoomClient *client, const QString &reason);
    void stopPresenceTimer();
    // Moves the voice session: the one place its state changes. Writes the step's texts and
    // repaints when the event applied; false when it did not (nothing changed).
    bool voiceStep(voicechat::VoiceEvent event);
    // Counts a failed presence check and shows the texts of its kind.
    void countFailedPresenceCheck(voicechat::CheckFailure kind, const QString &description);
    PageDependencies m_deps;
    RepaintRule m_repaint;
    EventSession *m_session = nullptr;
    LuantiGame *m_game = nullptr;
    RoomPanel *m_roomPanel = nullptr;
    AudioDevices *m_audioDevices = nullptr;
    // What voice asks of the devices.
    CallDevices *m_callDevices = nullptr;
    // What voice reads of the parts.
    const SessionFacts *m_sessionFacts = nullptr;
    const GameFacts *m_gameFacts = nullptr;

    bool m_autoConnectVoice = true;
    voicechat::VoiceSessionState m_voice;
    bool m_microphoneEnabled = true; // the player's own choice
    bool m_microphoneHeld = false;    // cut because the game closed
    bool m_mutedByOrganisers = false; // the media server muted it; the player may turn it on
    bool m_speechWithdrawn = false;   // the media server forbids publishing
    std::optional<qint64> m_speechGivenBackMs; // when it allowed publishing again
    static constexpr qint64 kSpeechGivenBackShownMs = 8000;
    voicechat::ClosedGameHold m_closedGameHold;
    QString m_statusMessage;
    QString m_voiceStatus;
    QString m_presenceStatus;
    QString m_luantiRoom;
    // Runs while the presence is polled.
    QTimer m_presenceTimer;
    // Shared so that an operation awaiting a call on a client keeps it alive while another
    // operation replaces or clears the field.
    std::shared_ptr<VoiceRoomClient> m_voiceRoom;
    int m_presenceFailures = 0;
    bool m_restoring = false;
    bool m_restored = false;
    QString m_savedWindowGeometry;
    // The join under way, if any.
    std::shared_ptr<voicechat::VoiceJoinAttempt> m_attempt;
    voicechat::JoinRetryPolicy m_joinRetry;

    bool m_mounted = true; // the page is shown from creation until dispose
    // Shared with the running tasks, which count themselves out when they end.
    std::shared_ptr<int> m_backgroundTasks = std::make_shared<int>(0);
};

} // namespace twc
