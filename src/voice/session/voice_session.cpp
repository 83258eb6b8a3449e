// The voice session's life: its state's one step, leaving, the automatic voice, what the
// game and the sound server tell it, and its settings.

#include "voice/session/voice_session.h"

#include "settings/settings_schema.h"
#include "state/debug_console.h"
#include "state/failure.h"
#include "state/secrets.h"
#include "voice/presence_decision.h"
#include "voice/voice_join_attempt.h"

#include <QPointer>

namespace twc {

using VoiceKind = voicechat::VoiceEvent::Kind;

VoiceSession::VoiceSession(Dependencies dependencies, const SessionFacts &session, PageServices &page, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
    , m_session(session)
    , m_page(page)
    , m_repaint(this, [this] { Q_EMIT changed(); })
    , m_voiceStatus(QStringLiteral("Voix inactive"))
    , m_presenceStatus(QStringLiteral("Présence Luanti non détectée"))
    , m_luantiRoom(QStringLiteral("event_1_lobby"))
{
    m_presenceTimer.setInterval(2000);
    QObject::connect(&m_presenceTimer, &QTimer::timeout, this, &VoiceSession::onPresenceTick);
}

VoiceSession::~VoiceSession() = default;

void VoiceSession::link(const GameFacts &game, CallDevices &devices)
{
    m_game = &game;
    m_devices = &devices;
}

void VoiceSession::dispose()
{
    m_mounted = false;
    if (m_attempt)
        m_attempt->abandon();
    m_presenceTimer.stop();
    if (m_voiceRoom) {
        // Keeps the client alive until its disconnect has run.
        std::shared_ptr<VoiceRoomClient> room = m_voiceRoom;
        m_page.startDetached([](std::shared_ptr<VoiceRoomClient> client) -> QCoro::Task<> {
            co_await client->disconnect();
        }(room), QStringLiteral("déconnexion voix à la fermeture"));
    }
    m_repaint.stop();
}

bool VoiceSession::voiceStep(voicechat::VoiceEvent event)
{
    const voicechat::VoiceStep next = voicechat::step(m_state, event);
    if (!next.accepted)
        return false;
    m_state = next.next;
    if (!next.voiceStatus.isNull())
        m_voiceStatus = next.voiceStatus;
    if (!next.statusMessage.isNull())
        showStatus(next.statusMessage);
    if (!next.presenceStatus.isNull())
        m_presenceStatus = next.presenceStatus;
    requestRepaint();
    return true;
}

QString VoiceSession::maskedVoiceText(const QString &text) const
{
    return SecretSet::maskWith(text, {sessionToken()});
}

void VoiceSession::restoreSettings(const LocalSettings::Values &saved)
{
    m_autoConnectVoice = saved.value(settings_keys::autoConnectVoice, true).toBool();
    requestRepaint();
}

QList<std::pair<QString, QVariant>> VoiceSession::settingsValues() const
{
    return {{settings_keys::autoConnectVoice, m_autoConnectVoice}};
}

void VoiceSession::connectionPrepared(bool autoConnectVoice)
{
    m_autoConnectVoice = autoConnectVoice;
    m_luantiRoom = QStringLiteral("event_%1_lobby").arg(m_session.eventId().value_or(1));
    m_presenceStatus = QStringLiteral("Présence Luanti requise avant connexion voix.");
    m_voiceStatus = QStringLiteral("Voix en attente.");
    requestRepaint();
}

void VoiceSession::outputVolumeSet(int percent)
{
    m_voiceStatus = QStringLiteral("Volume réglé à %1 %.").arg(percent);
    requestRepaint();
}

QCoro::Task<> VoiceSession::gameStarted()
{
    // A new game: the player's own microphone choice applies again.
    m_closedGameHold.launched();
    co_await releaseMicrophoneHold();
}

QCoro::Task<> VoiceSession::followStartedGame()
{
    m_presenceStatus = voicechat::waitingForPresenceText();
    requestRepaint();
    if (!m_autoConnectVoice)
        co_return;
    m_joinRetry.userAsked();
    try {
        co_await syncVoiceRoomWithLuanti();
    } catch (...) {
        // The check reports its own failures; whatever still escapes must not undo the launch.
        debug::line(lcGame(), QStringLiteral("Vérification de présence après lancement : %1").arg(describeCurrentException()));
    }
    startVoicePresencePolling();
}

QCoro::Task<> VoiceSession::connectVoice()
{
    if (voiceConnecting())
        co_return;
    m_joinRetry.userAsked();
    co_await syncVoiceRoomWithLuanti();
}

QCoro::Task<> VoiceSession::disconnectVoice()
{
    m_presenceTimer.stop();
    if (m_attempt)
        m_attempt->abandon();
    voiceStep({VoiceKind::LeaveStarted});
    QString failure;
    if (std::shared_ptr<VoiceRoomClient> client = m_voiceRoom) {
        try {
            co_await client->disconnect();
        } catch (...) {
            failure = maskedVoiceText(describeCurrentException());
        }
    }
    if (!failure.isNull()) {
        voiceStep({VoiceKind::LeaveFailed, {}, failure});
        co_return;
    }
    m_voiceRoom.reset();
    voiceStep({VoiceKind::Left});
}

QCoro::Task<> VoiceSession::onAutoConnectVoiceChanged(bool value)
{
    m_autoConnectVoice = value;
    requestRepaint();
    m_page.startDetached(m_page.saveSettings(), QStringLiteral("enregistrement (voix automatique)"));
    if (value) {
        if (!voiceConnected())
            startVoicePresencePolling();
        co_return;
    }
    // A joined room stays joined; only the automatic checks stop.
    m_presenceTimer.stop();
}

// The room is left, not kept: with the sound server gone the player neither hears nor is
// heard, yet the others would see them in the room; and the engine's audio module died with
// the server, so a kept room would need a new microphone track anyway. Joining again once
// the server is back takes well under a second.
QCoro::Task<> VoiceSession::onSystemAudioLost()
{
    m_joinRetry.failed(voicechat::JoinRetryPolicy::Failure::SystemAudio, voicechat::monotonicClockMs());
    voiceStep({VoiceKind::AudioLost});
    if (m_attempt)
        m_attempt->abandon();
    const QPointer<VoiceSession> self(this);
    if (m_voiceRoom)
        co_await leaveVoiceClient();
    if (!self)
        co_return;
    m_voiceRoom.reset(); // a client that failed to leave has nothing left to play or record
    voiceStep({VoiceKind::AudioLost}); // over a failed leave's text
}

QCoro::Task<> VoiceSession::onSystemAudioBack(bool tookVoice)
{
    // Back in voice if the loss took the player out of it, or a join waited for the audio.
    const bool rejoin = tookVoice || m_joinRetry.waitingForAudio();
    const QPointer<VoiceSession> self(this);
    co_await m_devices->loadAudioDevices(); // the saved choices apply to the new lists
    if (!self || !m_mounted || m_devices->soundServerLost())
        co_return;
    if (rejoin && !voiceConnected() && !voiceConnecting()) {
        voiceStep({VoiceKind::AudioBack});
        m_joinRetry.userAsked();
        co_await checkPresence(false);
    } else {
        voiceStep({VoiceKind::AudioBack, {}, m_voiceStatus});
    }
}

// Buttons and controls: start, never wait.
void VoiceSession::pressJoinVoice() { m_page.startDetached(connectVoice(), QStringLiteral("connexion voix")); }
void VoiceSession::pressMicrophone() { m_page.startDetached(toggleMicrophone(), QStringLiteral("micro")); }
void VoiceSession::pressLeaveVoice() { m_page.startDetached(disconnectVoice(), QStringLiteral("déconnexion voix")); }
void VoiceSession::switchAutoConnectVoice(bool value)
{
    m_page.startDetached(onAutoConnectVoiceChanged(value), QStringLiteral("voix automatique"));
}

} // namespace twc
