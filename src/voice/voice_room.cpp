// Presence checks and the voice room that follows the player: adapters that run the
// presence decision and the join attempts, and write the page's fields from their outcomes.

#include "state/launcher_home_page_state.h"

#include "backend/backend_client.h"
#include "state/debug_console.h"
#include "state/failure.h"
#include "state/secrets.h"
#include "voice/presence_decision.h"
#include "voice/voice_join_attempt.h"

#include <QDeadlineTimer>
#include <QTimer>

namespace twc {
namespace {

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
    m_voiceStatus = voicechat::failedCheckVoiceText(kind, m_presenceFailures, description, m_voiceConnected);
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
    const QString requested = m_currentVoiceRoom.value_or(m_luantiRoom);

    std::shared_ptr<BackendClient> backendClient = m_deps.backend;
    const BackendOutcome outcome =
        co_await backendClient->getVoicePresenceStatus(m_sessionFacts->eventId().value_or(1), requested, login, token);
    const BackendReply *reply = acceptedPresence(outcome, token);
    if (!reply)
        co_return;

    const voicechat::PresenceDecision decision = voicechat::decidePresence(
        voicechat::readPresenceReply(reply->data, requested), m_voiceConnected, m_currentVoiceRoom);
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
        co_await switchVoiceRoom(decision.from, decision.room);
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

QCoro::Task<> LauncherHomePageState::switchVoiceRoom(QString from, QString to)
{
    m_voiceStatus = voicechat::switchText(from, to);
    requestRepaint();
    const bool left = co_await leaveVoiceClient();
    if (!left)
        co_return;
    m_currentVoiceRoom.reset();
    m_voiceConnected = false;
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
    if (m_voiceConnecting)
        co_return;
    m_voiceConnecting = true;
    // A client left over by an earlier attempt leaves first: two clients of one identity
    // would push each other out of the room.
    if (m_voiceRoom && !m_voiceConnected) {
        const bool left = co_await leaveVoiceClient();
        if (!left) {
            m_voiceConnecting = false;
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
    m_voiceConnecting = false;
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
    host.applyDevices = [this]() -> QCoro::Task<> {
        // Lists that follow the system's changes are current: listing again would only
        // lengthen the join (the engine's listing takes tens of milliseconds).
        if (!m_devicesFollowed)
            co_await loadAudioDevices();
        co_await applySelectedAudioDevices();
    };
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
    switch (outcome.kind) {
    case Kind::Joined:
        m_joinRetry.succeeded();
        m_systemAudioReturned = false;
        m_voiceConnected = true;
        m_currentVoiceRoom = room;
        if (m_autoConnectVoice && !m_presenceTimer)
            startVoicePresencePolling();
        m_presenceStatus = voicechat::presenceDetectedText(room);
        m_voiceStatus = unlessOrganisers(voicechat::voiceJoinedText(room));
        m_statusMessage = QStringLiteral("LiveKit connecté : ") + room;
        break;
    case Kind::Abandoned:
        return; // left or replaced meanwhile: whoever did that wrote the texts
    case Kind::TokenRefused:
        m_joinRetry.failed(voicechat::JoinRetryPolicy::Failure::Other, voicechat::monotonicClockMs());
        m_voiceStatus = QStringLiteral("Erreur token LiveKit : ") + outcome.text;
        m_statusMessage = outcome.replyText;
        break;
    case Kind::TokenIncomplete:
        m_joinRetry.failed(voicechat::JoinRetryPolicy::Failure::Other, voicechat::monotonicClockMs());
        m_voiceStatus = QStringLiteral("Réponse LiveKit incomplète.");
        m_statusMessage = outcome.replyText;
        break;
    case Kind::AudioUnavailable:
        m_joinRetry.failed(voicechat::JoinRetryPolicy::Failure::SystemAudio, voicechat::monotonicClockMs());
        m_voiceConnected = false;
        // The engine keeps the audio device it opened for the life of the process, and one
        // whose sound server went away cannot open on the new server.
        m_voiceStatus = m_systemAudioReturned ? systemAudioNotReopenedText()
                                              : QStringLiteral("Audio du système indisponible : voix en attente.");
        m_statusMessage = QStringLiteral("Erreur connexion LiveKit : ") + outcome.text;
        debug::line(lcVoice(), m_statusMessage);
        break;
    case Kind::Failed:
        m_joinRetry.failed(voicechat::JoinRetryPolicy::Failure::Other, voicechat::monotonicClockMs());
        m_voiceConnected = false;
        m_voiceStatus = QStringLiteral("Erreur connexion LiveKit : ") + outcome.text;
        break;
    }
    requestRepaint();
}

void LauncherHomePageState::stopPresenceTimer()
{
    if (!m_presenceTimer)
        return;
    m_presenceTimer->stop();
    m_presenceTimer->deleteLater();
    m_presenceTimer = nullptr;
}

void LauncherHomePageState::startVoicePresencePolling()
{
    stopPresenceTimer();
    if (!m_autoConnectVoice)
        return;
    m_presenceTimer = new QTimer(this);
    m_presenceTimer->setInterval(2000);
    QObject::connect(m_presenceTimer, &QTimer::timeout, this, &LauncherHomePageState::onPresenceTick);
    m_presenceTimer->start();
    if (m_joinRetry.waitingForAudio())
        return; // "waiting for the system's audio" says more, and still holds
    m_voiceStatus = QStringLiteral("Auto-détection voix activée.");
    requestRepaint();
}

void LauncherHomePageState::onPresenceTick()
{
    if (m_voiceConnecting)
        return;
    // Ticks do not wait for each other: a slow backend keeps several checks under way.
    startDetached(checkPresence(true), QStringLiteral("vérification de présence"));
}

QCoro::Task<> LauncherHomePageState::connectVoice()
{
    if (m_voiceConnecting)
        co_return;
    m_joinRetry.userAsked();
    co_await syncVoiceRoomWithLuanti();
}

QCoro::Task<> LauncherHomePageState::disconnectVoice()
{
    stopPresenceTimer();
    if (m_attempt)
        m_attempt->abandon();
    QString failure;
    if (std::shared_ptr<VoiceRoomClient> client = m_voiceRoom) {
        try {
            co_await client->disconnect();
        } catch (...) {
            failure = maskedVoiceText(describeCurrentException());
        }
    }
    if (!failure.isNull()) {
        m_voiceStatus = QStringLiteral("Erreur déconnexion voix : ") + failure;
        requestRepaint();
        co_return;
    }
    m_voiceRoom.reset();
    m_currentVoiceRoom.reset();
    m_voiceConnected = false;
    m_voiceConnecting = false;
    m_voiceStatus = QStringLiteral("Voix déconnectée.");
    requestRepaint();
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
    if (m_microphoneHeld || !m_voiceConnected || !microphoneEnabled())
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
    m_voiceConnected = false;
    m_currentVoiceRoom.reset();
    m_voiceStatus = QStringLiteral("Connexion voix perdue.");
    requestRepaint();
    // The presence timer keeps running: the next check that sees the player joins again.
}

} // namespace twc
