// Presence checks and the voice room that follows the player: adapters that run the
// presence decision and the join attempts, and write the page's fields from their outcomes.

#include "page/launcher_home_page_state.h"

#include "backend/backend_client.h"
#include "settings/local_settings.h"
#include "state/debug_console.h"
#include "state/failure.h"
#include "state/secrets.h"
#include "voice/presence_decision.h"
#include "voice/voice_join_attempt.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QTimer>

namespace twc {
namespace {

using VoiceKind = voicechat::VoiceEvent::Kind;

VoiceKind eventOf(voicechat::JoinOutcome::Kind kind)
{
    using Kind = voicechat::JoinOutcome::Kind;
    switch (kind) {
    case Kind::Joined:
        return VoiceKind::Joined;
    case Kind::TokenRefused:
        return VoiceKind::TokenRefused;
    case Kind::TokenIncomplete:
        return VoiceKind::TokenIncomplete;
    case Kind::AudioUnavailable:
        return VoiceKind::AudioUnavailable;
    case Kind::Failed:
        return VoiceKind::JoinFailed;
    case Kind::NetworkBlocked:
        return VoiceKind::NetworkBlocked;
    case Kind::Abandoned:
        break;
    }
    return VoiceKind::JoinAbandoned;
}

voicechat::CheckFailure checkFailureOf(BackendFailure::Kind kind)
{
    switch (kind) {
    case BackendFailure::Kind::Timeout:
        return voicechat::CheckFailure::Timeout;
    case BackendFailure::Kind::Connection:
        return voicechat::CheckFailure::Connection;
    case BackendFailure::Kind::Other:
        break;
    }
    return voicechat::CheckFailure::Other;
}

} // namespace

bool LauncherHomePageState::voiceStep(voicechat::VoiceEvent event)
{
    const voicechat::VoiceStep next = voicechat::step(m_voice, event);
    if (!next.accepted)
        return false;
    m_voice = next.next;
    if (!next.voiceStatus.isNull())
        m_voiceStatus = next.voiceStatus;
    if (!next.statusMessage.isNull())
        m_statusMessage = next.statusMessage;
    if (!next.presenceStatus.isNull())
        m_presenceStatus = next.presenceStatus;
    requestRepaint();
    return true;
}

QString LauncherHomePageState::sessionToken() const
{
    return m_sessionFacts->sessionToken();
}

QString LauncherHomePageState::maskedVoiceText(const QString &text) const
{
    return SecretSet::maskWith(text, {sessionToken()});
}

void LauncherHomePageState::countFailedPresenceCheck(voicechat::CheckFailure kind, const QString &description)
{
    ++m_presenceFailures;
    m_voiceStatus = voicechat::failedCheckVoiceText(kind, m_presenceFailures, description, voiceConnected());
    const QString status = voicechat::failedCheckStatusText(kind, description);
    if (!status.isEmpty())
        m_statusMessage = status;
    requestRepaint();
}

QCoro::Task<> LauncherHomePageState::syncVoiceRoomWithLuanti()
{
    co_await checkPresence(false);
}

QCoro::Task<> LauncherHomePageState::checkPresence(bool fromTick)
{
    const QString token = sessionToken();
    const QString login = m_gameFacts->login();
    if (token.isEmpty() || login.isEmpty())
        co_return;
    const QString requested = m_voice.room.value_or(m_luantiRoom);

    std::shared_ptr<BackendClient> backendClient = m_deps.backend;
    const BackendOutcome outcome =
        co_await backendClient->getVoicePresenceStatus(m_sessionFacts->eventId().value_or(1), requested, login, token);
    const BackendReply *reply = acceptedPresence(outcome, token);
    if (!reply)
        co_return;

    const voicechat::PresenceDecision decision = voicechat::decidePresence(
        voicechat::readPresenceReply(reply->data, requested), voiceConnected(), m_voice.room);
    const voicechat::ClosedGameHold::Step hold = m_closedGameHold.presence(
        decision.action != voicechat::PresenceAction::Absent, gameEnded(), voicechat::monotonicClockMs());
    if (hold == voicechat::ClosedGameHold::Step::Hold)
        co_await holdMicrophoneForClosedGame();
    if (decision.action == voicechat::PresenceAction::Absent) {
        m_presenceStatus = voicechat::absentPresenceText();
        // A text that says why voice waits stays while it holds, and so does the
        // organisers' hand on a call that goes on.
        if (!m_microphoneHeld && !m_joinRetry.waitingForAudio())
            m_voiceStatus = unlessOrganisers(voicechat::absentVoiceText());
        m_statusMessage = QStringLiteral("Dernière réponse présence : ") + reply->displayBody;
        requestRepaint();
        co_return;
    }
    if (hold == voicechat::ClosedGameHold::Step::Release)
        co_await releaseMicrophoneHold();
    m_luantiRoom = decision.room;
    m_presenceStatus = voicechat::presenceDetectedText(decision.room);
    requestRepaint();

    if (decision.action == voicechat::PresenceAction::Join) {
        // From a tick, a join waits out the retry policy; the last failure's text stays.
        if (!fromTick || m_joinRetry.mayJoinFromTick(voicechat::monotonicClockMs()))
            co_await connectLiveKit(decision.room);
    } else if (decision.action == voicechat::PresenceAction::Switch) {
        co_await switchVoiceRoom(decision.room);
    } else if (const QString stay = unlessOrganisers(voicechat::stayText(decision));
               !m_microphoneHeld && stay != m_voiceStatus) {
        // A check that changes nothing rewrites nothing; the closed game's cut keeps its text.
        m_voiceStatus = stay;
        requestRepaint();
    }
}

const BackendReply *LauncherHomePageState::acceptedPresence(const BackendOutcome &outcome, const QString &token)
{
    if (const auto *failure = std::get_if<BackendFailure>(&outcome)) {
        countFailedPresenceCheck(checkFailureOf(failure->kind), failure->description);
        return nullptr;
    }
    const BackendReply &reply = std::get<BackendReply>(outcome);
    if (!backend::isAcceptedPresence(reply)) {
        ++m_presenceFailures;
        m_voiceStatus = QStringLiteral("Présence voix non confirmée (") + QString::number(m_presenceFailures)
                        + QStringLiteral(" échec(s)).");
        m_statusMessage = QStringLiteral("Voice presence erreur : ") + backend::maskedErrorText(reply, token);
        requestRepaint();
        return nullptr;
    }
    m_presenceFailures = 0;
    return &reply;
}

QCoro::Task<> LauncherHomePageState::switchVoiceRoom(QString to)
{
    // A switch already under way, or a room lost meanwhile, is not switched again.
    if (!voiceStep({VoiceKind::SwitchStarted, to}))
        co_return;
    const bool left = co_await leaveVoiceClient();
    if (!left) {
        voiceStep({VoiceKind::SwitchLeaveFailed});
        co_return;
    }
    // Lost or left meanwhile, the room is not joined from here: the next check decides.
    if (!voiceStep({VoiceKind::SwitchLeft}) && m_voice.phase != voicechat::VoicePhase::Idle)
        co_return;
    co_await connectLiveKit(to);
}

QCoro::Task<bool> LauncherHomePageState::leaveVoiceClient()
{
    const std::shared_ptr<VoiceRoomClient> client = m_voiceRoom;
    if (!client)
        co_return true;
    QString failure;
    try {
        co_await client->disconnect();
    } catch (...) {
        failure = maskedVoiceText(describeCurrentException());
    }
    if (!failure.isNull()) {
        // The room client has no network kind of its own: its failures count as "other".
        countFailedPresenceCheck(voicechat::CheckFailure::Other, failure);
        co_return false;
    }
    if (m_voiceRoom == client)
        m_voiceRoom.reset();
    co_return true;
}

QCoro::Task<> LauncherHomePageState::connectLiveKit(QString room)
{
    if (!voiceStep({VoiceKind::JoinStarted, room}))
        co_return;
    // A client left over by an earlier attempt leaves first: two clients of one identity
    // would push each other out of the room.
    if (m_voiceRoom) {
        const bool left = co_await leaveVoiceClient();
        if (!left) {
            voiceStep({VoiceKind::JoinAbandoned}); // the failed leave wrote its texts
            co_return;
        }
    }

    auto attempt = std::make_shared<voicechat::VoiceJoinAttempt>(
        m_deps.backend, m_deps.voice,
        voicechat::JoinRequest{m_sessionFacts->eventId().value_or(1), room, m_gameFacts->login(), sessionToken()},
        joinHost());
    m_attempt = attempt;
    const voicechat::JoinOutcome outcome = co_await attempt->run();
    if (m_attempt == attempt)
        m_attempt.reset();
    applyJoinOutcome(room, outcome);
}

voicechat::JoinHost LauncherHomePageState::joinHost()
{
    voicechat::JoinHost host;
    host.phaseChanged = [this] { showJoinPhase(); };
    host.adopt = [this](std::shared_ptr<VoiceRoomClient> client) { adoptVoiceClient(std::move(client)); };
    host.holds = [this](const VoiceRoomClient *client) { return m_voiceRoom.get() == client; };
    host.release = [this](const VoiceRoomClient *client) {
        if (m_voiceRoom.get() == client)
            m_voiceRoom.reset();
    };
    host.microphoneWanted = [this] { return microphoneEnabled(); };
    host.applyDevices = [this] { return m_callDevices->prepareCall(); };
    return host;
}

void LauncherHomePageState::showJoinPhase()
{
    using Phase = voicechat::VoiceJoinAttempt::Phase;
    switch (m_attempt ? m_attempt->phase() : Phase::Failed) {
    case Phase::RequestingToken:
        m_voiceStatus = QStringLiteral("Demande du token LiveKit...");
        break;
    case Phase::Connecting:
        m_voiceStatus = QStringLiteral("Connexion LiveKit à ") + m_attempt->request().room + QStringLiteral("...");
        m_statusMessage = m_attempt->tokenSummary();
        break;
    default:
        return; // the outcome writes the texts of the later phases
    }
    requestRepaint();
}

void LauncherHomePageState::adoptVoiceClient(std::shared_ptr<VoiceRoomClient> client)
{
    QObject::connect(client.get(), &VoiceRoomClient::connectionLost, this,
                     [this, raw = client.get()](const QString &reason) { onVoiceConnectionLost(raw, reason); });
    watchVoiceRoom(client.get());
    // A room joined without the right to speak says so before its microphone is set (the
    // join sets it next).
    followOrganisers(client.get(), false);
    // A left-over client was already left before the attempt; anything still here is
    // replaced, and leaves in the background.
    if (std::shared_ptr<VoiceRoomClient> previous = std::exchange(m_voiceRoom, std::move(client))) {
        startDetached([](std::shared_ptr<VoiceRoomClient> old) -> QCoro::Task<> { co_await old->disconnect(); }(previous),
                      QStringLiteral("départ du client voix remplacé"));
    }
}

void LauncherHomePageState::applyJoinOutcome(const QString &room, const voicechat::JoinOutcome &outcome)
{
    using Kind = voicechat::JoinOutcome::Kind;
    // Left, replaced or lost meanwhile: whoever did that wrote the texts.
    const bool audioReturned = m_callDevices->soundServerReturned();
    if (!voiceStep({eventOf(outcome.kind), room, outcome.text, outcome.replyText, organisersText(), audioReturned}))
        return;
    const qint64 now = voicechat::monotonicClockMs();
    switch (outcome.kind) {
    case Kind::Joined:
        m_joinRetry.succeeded();
        m_callDevices->callJoined();
        // The joined text stays: the checks start without announcing themselves.
        if (m_autoConnectVoice && !presenceTimerActive())
            m_presenceTimer.start();
        break;
    case Kind::AudioUnavailable:
        m_joinRetry.failed(voicechat::JoinRetryPolicy::Failure::SystemAudio, now);
        debug::line(lcVoice(), m_statusMessage);
        break;
    case Kind::TokenRefused:
    case Kind::TokenIncomplete:
    case Kind::NetworkBlocked:
    case Kind::Failed:
        m_joinRetry.failed(voicechat::JoinRetryPolicy::Failure::Other, now);
        break;
    case Kind::Abandoned:
        break;
    }
}

void LauncherHomePageState::stopPresenceTimer()
{
    m_presenceTimer.stop();
}

void LauncherHomePageState::startVoicePresencePolling()
{
    stopPresenceTimer();
    if (!m_autoConnectVoice)
        return;
    m_presenceTimer.start();
    if (m_joinRetry.waitingForAudio())
        return; // "waiting for the system's audio" says more, and still holds
    m_voiceStatus = QStringLiteral("Auto-détection voix activée.");
    requestRepaint();
}

void LauncherHomePageState::onPresenceTick()
{
    if (voiceConnecting())
        return;
    // Ticks do not wait for each other: a slow backend keeps several checks under way.
    startDetached(checkPresence(true), QStringLiteral("vérification de présence"));
}

QCoro::Task<> LauncherHomePageState::connectVoice()
{
    if (voiceConnecting())
        co_return;
    m_joinRetry.userAsked();
    co_await syncVoiceRoomWithLuanti();
}

QCoro::Task<> LauncherHomePageState::disconnectVoice()
{
    stopPresenceTimer();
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

bool LauncherHomePageState::gameEnded() const
{
    return m_gameFacts->gameEnded();
}

QCoro::Task<QString> LauncherHomePageState::sendMicrophoneState(bool on)
{
    std::shared_ptr<VoiceRoomClient> client = m_voiceRoom;
    if (!client)
        co_return QString();
    try {
        if (client->hasLocalParticipant())
            co_await client->setMicrophoneEnabled(on);
    } catch (...) {
        co_return maskedVoiceText(describeCurrentException());
    }
    co_return QString();
}

QCoro::Task<> LauncherHomePageState::holdMicrophoneForClosedGame()
{
    // Only a live microphone in a joined room is worth cutting; the player's own choice stays.
    if (m_microphoneHeld || !voiceConnected() || !microphoneEnabled())
        co_return;
    m_microphoneHeld = true;
    const QString failure = co_await sendMicrophoneState(false);
    m_voiceStatus = failure.isNull() ? QStringLiteral("Luanti fermé : micro coupé.") : QStringLiteral("Erreur micro : ") + failure;
    requestRepaint();
}

QCoro::Task<> LauncherHomePageState::releaseMicrophoneHold()
{
    if (!std::exchange(m_microphoneHeld, false))
        co_return;
    requestRepaint();
    if (microphoneEnabled())
        co_await reapplyMicrophone();
}

QCoro::Task<> LauncherHomePageState::reapplyMicrophone()
{
    const QString failure = co_await sendMicrophoneState(microphoneEnabled());
    if (!failure.isNull()) {
        m_voiceStatus = QStringLiteral("Erreur micro : ") + failure;
        requestRepaint();
    }
}

QCoro::Task<> LauncherHomePageState::toggleMicrophone()
{
    // Nobody turns on what the organisers forbid (the button is disabled meanwhile).
    if (!m_voiceRoom || m_speechWithdrawn)
        co_return;
    // A microphone cut because the game closed, or by the organisers, comes back on at the
    // player's press.
    const bool on = !microphoneEnabled();
    m_microphoneHeld = false;
    m_mutedByOrganisers = false;
    m_speechGivenBackMs.reset(); // the player acted: their own text now
    m_microphoneEnabled = on;
    const QString failure = co_await sendMicrophoneState(on);
    if (!failure.isNull()) {
        m_voiceStatus = QStringLiteral("Erreur micro : ") + failure;
        requestRepaint();
        co_return;
    }
    m_voiceStatus = on ? QStringLiteral("Micro activé.") : QStringLiteral("Micro muet.");
    requestRepaint();
}

void LauncherHomePageState::onVoiceConnectionLost(VoiceRoomClient *client, const QString &reason)
{
    debug::line(lcVoice(), QStringLiteral("Connexion voix terminée par le serveur ou le réseau : ") + reason);
    if (m_attempt && m_attempt->owns(client))
        return; // the running attempt fails instead of claiming the room
    if (!m_voiceRoom || m_voiceRoom.get() != client)
        return;
    // The client is emitting this signal: it is released once control returns to the loop.
    std::shared_ptr<VoiceRoomClient> ended = std::move(m_voiceRoom);
    QMetaObject::invokeMethod(this, [ended] {}, Qt::QueuedConnection);
    voiceStep({VoiceKind::ConnectionLost});
    // The presence timer keeps running: the next check that sees the player joins again.
}

QCoro::Task<> LauncherHomePageState::onAutoConnectVoiceChanged(bool value)
{
    m_autoConnectVoice = value;
    requestRepaint();
    startDetached(saveLocalConfig(), QStringLiteral("enregistrement (voix automatique)"));
    if (value) {
        if (!voiceConnected())
            startVoicePresencePolling();
        co_return;
    }
    // A joined room stays joined; only the automatic checks stop.
    stopPresenceTimer();
}

// The room is left, not kept: with the sound server gone the player neither hears nor is
// heard, yet the others would see them in the room; and the engine's audio module died with
// the server, so a kept room would need a new microphone track anyway. Joining again once
// the server is back takes well under a second.
QCoro::Task<> LauncherHomePageState::onSystemAudioLost()
{
    m_joinRetry.failed(voicechat::JoinRetryPolicy::Failure::SystemAudio, voicechat::monotonicClockMs());
    voiceStep({VoiceKind::AudioLost});
    if (m_attempt)
        m_attempt->abandon();
    const QPointer<LauncherHomePageState> self(this);
    if (m_voiceRoom)
        co_await leaveVoiceClient();
    if (!self)
        co_return;
    m_voiceRoom.reset(); // a client that failed to leave has nothing left to play or record
    voiceStep({VoiceKind::AudioLost}); // over a failed leave's text
}

QCoro::Task<> LauncherHomePageState::onSystemAudioBack(bool tookVoice)
{
    // Back in voice if the loss took the player out of it, or a join waited for the audio.
    const bool rejoin = tookVoice || m_joinRetry.waitingForAudio();
    const QPointer<LauncherHomePageState> self(this);
    co_await m_callDevices->loadAudioDevices(); // the saved choices apply to the new lists
    if (!self || !m_mounted || m_callDevices->soundServerLost())
        co_return;
    if (rejoin && !voiceConnected() && !voiceConnecting()) {
        voiceStep({VoiceKind::AudioBack});
        m_joinRetry.userAsked();
        co_await checkPresence(false);
    } else {
        voiceStep({VoiceKind::AudioBack, {}, m_voiceStatus});
    }
}

} // namespace twc
