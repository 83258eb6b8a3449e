#pragma once

// The page: owns the parts of the launcher (the event session, the game) and still holds
// the voice session, the audio devices and the room panel, whose operations are defined
// in src/voice. It also holds the status line, the settings' save and restore, and the
// tasks nobody waits for.
//
// Threading: everything runs on the UI thread. Coroutines suspend at platform calls;
// other events run meanwhile. The voice session's state and loadingDevices guard overlap.
//
// Repaint rule: requestRepaint() marks the page dirty and schedules one `changed`
// notification for when control returns to the event loop. QML reads the page's fields
// through properties that notify with `changed`; each part has a notification of its own.

#include "state/editable_text.h"
#include "state/page_links.h"
#include "state/platform.h"
#include "state/repaint_rule.h"
#include "voice/closed_game_hold.h"
#include "voice/device_follow_state.h"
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
                              private VoiceRoomSource {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("created by the page")
    Q_MOC_INCLUDE("backend/event_session.h")
    Q_MOC_INCLUDE("game/luanti_game.h")
    Q_MOC_INCLUDE("voice/room/room_panel.h")
    // The parts, created with the page and owned by it.
    Q_PROPERTY(twc::EventSession *session READ session CONSTANT)
    Q_PROPERTY(twc::LuantiGame *game READ game CONSTANT)
    Q_PROPERTY(twc::RoomPanel *roomPanel READ roomPanel CONSTANT)
    Q_PROPERTY(bool autoConnectVoice READ autoConnectVoice NOTIFY changed)
    Q_PROPERTY(bool voiceConnected READ voiceConnected NOTIFY changed)
    Q_PROPERTY(bool voiceConnecting READ voiceConnecting NOTIFY changed)
    Q_PROPERTY(bool microphoneEnabled READ microphoneEnabled NOTIFY changed)
    Q_PROPERTY(bool speakingAllowed READ speakingAllowed NOTIFY changed)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY changed)
    Q_PROPERTY(QString voiceStatus READ voiceStatus NOTIFY changed)
    Q_PROPERTY(QString presenceStatus READ presenceStatus NOTIFY changed)
    Q_PROPERTY(bool voiceRoomPresent READ voiceRoomPresent NOTIFY changed)
    Q_PROPERTY(QVariantList inputDevices READ inputDevicesForView NOTIFY changed)
    Q_PROPERTY(QVariantList outputDevices READ outputDevicesForView NOTIFY changed)
    // Index of the selected device in its list; while the chosen device is unplugged, the
    // system default's (the device in use), and the list ends with the choice marked
    // absent ("absent": true); -1 when nothing is chosen or the list is empty.
    Q_PROPERTY(int selectedInputIndex READ selectedInputIndex NOTIFY changed)
    Q_PROPERTY(int selectedOutputIndex READ selectedOutputIndex NOTIFY changed)
    Q_PROPERTY(bool searchingDevices READ searchingDevices NOTIFY changed)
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
    const QList<AudioDevice> &inputDevices() const { return m_inputDevices; }
    const QList<AudioDevice> &outputDevices() const { return m_outputDevices; }
    std::optional<QString> selectedInputDeviceId() const { return m_selectedInputDeviceId; }
    std::optional<QString> selectedOutputDeviceId() const { return m_selectedOutputDeviceId; }
    bool searchingDevices() const { return m_searchingDevices; }
    bool loadingDevices() const { return m_loadingDevices; }
    const PageDependencies &dependencies() const { return m_deps; }

    QVariantList inputDevicesForView() const;
    QVariantList outputDevicesForView() const;
    int selectedInputIndex() const;
    int selectedOutputIndex() const;

    // Operations. Each coroutine completes when its work is done; none lets a failure
    // escape but getEffectiveLuantiPath.
    QCoro::Task<> loadAudioDevices();
    QCoro::Task<> applySelectedAudioDevices();
    QCoro::Task<> connectVoice();
    QCoro::Task<> syncVoiceRoomWithLuanti();
    QCoro::Task<> connectLiveKit(QString room);
    void startVoicePresencePolling();
    QCoro::Task<> disconnectVoice();
    QCoro::Task<> toggleMicrophone();
    QCoro::Task<> copyDiagnostics();

    // Screen handlers: the switch, the two device lists and the slider.
    QCoro::Task<> onAutoConnectVoiceChanged(bool value);
    QCoro::Task<> onInputDeviceChosen(QString deviceId);
    QCoro::Task<> onOutputDeviceChosen(QString deviceId);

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
    Q_INVOKABLE void pressRefreshDevices();
    Q_INVOKABLE void pressJoinVoice();
    Q_INVOKABLE void pressMicrophone();
    Q_INVOKABLE void pressLeaveVoice();
    Q_INVOKABLE void switchAutoConnectVoice(bool value);
    Q_INVOKABLE void chooseInputDevice(const QString &deviceId);
    Q_INVOKABLE void chooseOutputDevice(const QString &deviceId);
    // Copies the last lines of the diagnostics file (masked) for the user to send.
    Q_INVOKABLE void pressCopyDiagnostics();

    // Pure helpers of the device lists.
    static bool isAudioInputDevice(const AudioDevice &device);
    static bool isAudioOutputDevice(const AudioDevice &device);
    static std::optional<AudioDevice> findDeviceById(const QList<AudioDevice> &devices,
                                                     const std::optional<QString> &id);
    static QString deviceLabel(const AudioDevice &device, const QString &fallback);

    // ---- Devices that follow the system, and the microphone check ----
    // Defined in src/voice/audio_devices.cpp and src/voice/voice_card_handlers.cpp.
    // The first enumeration starts watching the system's devices; each change re-reads both
    // lists with the rules of loadAudioDevices and, in a call, moves the call to the default
    // device when the chosen one goes, back when it returns, and along with the system's
    // default when that is the choice. The label of each list's first entry, whose id is
    // kSystemDefaultDeviceId:
    static QString systemDefaultLabel() { return QStringLiteral("Par défaut du système"); }
    QCoro::Task<> followAudioDevices();
    // Opens the selected input (nothing published) for at most 10 s and shows its level;
    // does nothing in voice or while a check runs.
    void startMicrophoneCheck();
    Q_INVOKABLE void pressMicrophoneCheck();
    bool microphoneCheckRunning() const { return m_microphoneCheck != nullptr; }
    // What the last change of the system's devices did to the call ("Micro débranché : …"),
    // shown under the device lists until the devices change again or the player acts.
    QString deviceStatus() const { return m_deviceStatus; }
    Q_PROPERTY(QString deviceStatus READ deviceStatus NOTIFY changed)
    QString microphoneCheckStatus() const { return m_microphoneCheckStatus; }
    // 0 at -60 dBFS or less, 1 at 0 dBFS.
    double microphoneCheckLevel() const { return m_microphoneCheckLevel; }
    Q_PROPERTY(bool microphoneCheckRunning READ microphoneCheckRunning NOTIFY changed)
    Q_PROPERTY(QString microphoneCheckStatus READ microphoneCheckStatus NOTIFY changed)
    Q_PROPERTY(double microphoneCheckLevel READ microphoneCheckLevel NOTIFY changed)

private:
    struct MicrophoneCheckSession;
    void watchAudioDevices();
    // A new listing into both lists, the selection rules and the status text, one repaint.
    void showAudioDevices(const QList<AudioDevice> &all);
    void finishMicrophoneCheck(const QString &text);
    QCoro::Task<> followInCall(bool input, bool wasPresent, QString oldDefaultLabel);
    // The sound server went away: the room is left and voice waits; when it is back, the
    // lists are read again (the saved choices apply) and the player joins again.
    QCoro::Task<> onSystemAudioLost();
    QCoro::Task<> onSystemAudioBack();
    QString m_deviceStatus;
    // The name of every device listed this run, by id: an unplugged choice keeps its name.
    QHash<QString, QString> m_deviceLabels;
    // How far the lists follow the system; moved only by followStep.
    voicechat::DeviceFollowState m_follow;
    voicechat::DeviceFollowStep followStep(voicechat::DeviceFollowEvent::Kind kind, bool inVoice = false);
    QString m_inputDefaultLabel; // the system default's name as the voice client shows it
    QString m_outputDefaultLabel;
    std::shared_ptr<MicrophoneCheckSession> m_microphoneCheck; // shared: the type is private to its file
    QString m_microphoneCheckStatus;
    double m_microphoneCheckLevel = 0.0;

public:
    // ---- end of devices that follow the system ----
    // ---- The room's connection and the organisers' hand (src/voice/room_view.cpp) ----
private:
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


    // ---- The player's microphone level in a call (src/voice/microphone_level.cpp) ----
    // While a voice room is joined and the room shows the player's microphone published and
    // open, the system meters the input the call uses (the engine reports no level of its own
    // recording); the meter is closed otherwise, and opened again on another input when the
    // choice or the system's devices change. The level changes about twenty times a second:
    // it has its own signal, so that the page does not repaint for it.
    Q_PROPERTY(bool microphoneLevelShown READ microphoneLevelShown NOTIFY microphoneLevelChanged)
    Q_PROPERTY(double microphoneLevel READ microphoneLevel NOTIFY microphoneLevelChanged)
public:
    // The meter is open.
    bool microphoneLevelShown() const { return m_callMeter != nullptr; }
    // levelBarPosition of the last peak: 0 at -60 dBFS or below, 1 at 0 dBFS; 0 with none.
    double microphoneLevel() const;
    // The last peak in dBFS; none while the meter is closed or before its first report.
    std::optional<double> microphonePeakDbfs() const { return m_callMeterPeak; }
Q_SIGNALS:
    void microphoneLevelChanged();

private:
    // The input the call uses while the meter should run, else none.
    std::optional<QString> callMeterInput() const;
    // Opens, moves or closes the meter to match the page; runs with every repaint.
    void followCallMeter();
    void closeCallMeter();
    std::unique_ptr<MicrophoneLevelMeter> m_callMeter;
    QString m_callMeterKey; // the input it meters, and the system default's name when that is it
    std::optional<double> m_callMeterPeak;
    // The input that could not be metered, with the input list of then: not tried again
    // until the devices change or metering stops being wanted.
    std::optional<std::pair<QString, QList<AudioDevice>>> m_callMeterFailure;
    // ---- end of the microphone level ----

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
    QList<AudioDevice> m_inputDevices;
    QList<AudioDevice> m_outputDevices;
    std::optional<QString> m_selectedInputDeviceId;
    std::optional<QString> m_selectedOutputDeviceId;
    bool m_searchingDevices = false;
    bool m_loadingDevices = false;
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
