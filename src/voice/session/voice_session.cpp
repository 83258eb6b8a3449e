// The voice session: its state's one step, the presence checks and the joins that follow
// them, leaving, the automatic voice, what the game and the sound server tell it, and its
// settings. The microphone and the room's own changes are in voice_session_microphone.cpp.

#include "voice/session/voice_session.h"

#include "backend/backend_client.h"
#include "settings/settings_schema.h"
#include "state/debug_console.h"
#include "state/failure.h"
#include "state/secrets.h"
#include "voice/presence_decision.h"
#include "voice/voice_join_attempt.h"

#include <QPointer>

namespace twc {

using VoiceKind = voicechat::VoiceEvent::Kind;

namespace {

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
    m_holdTimer.setSingleShot(true);
    QObject::connect(&m_holdTimer, &QTimer::timeout, this, &VoiceSession::leaveHeldRoom);
    m_fadeTimer.setInterval(20);
    QObject::connect(&m_fadeTimer, &QTimer::timeout, this, &VoiceSession::onFadeTick);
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
    leaveHeldRoom();
    if (m_incoming)
        leaveInBackground(std::exchange(m_incoming, nullptr), QStringLiteral("départ du salon en cours de bascule"));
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

// ---- Presence checks and the voice room that follows the player ----

void VoiceSession::countFailedPresenceCheck(voicechat::CheckFailure kind, const QString &description)
{
    ++m_presenceFailures;
    m_voiceStatus = voicechat::failedCheckVoiceText(kind, m_presenceFailures, description, voiceConnected());
    const QString status = voicechat::failedCheckStatusText(kind, description);
    if (!status.isEmpty())
        showStatus(status);
    requestRepaint();
}

QCoro::Task<> VoiceSession::syncVoiceRoomWithLuanti()
{
    co_await checkPresence(false);
}

QCoro::Task<> VoiceSession::checkPresence(bool fromTick)
{
    const QString token = sessionToken();
    const QString login = m_game->login();
    if (token.isEmpty() || login.isEmpty())
        co_return;
    const QString requested = m_state.room.value_or(m_luantiRoom);

    std::shared_ptr<BackendClient> backendClient = m_deps.backend;
    const BackendOutcome outcome =
        co_await backendClient->getVoicePresenceStatus(m_session.eventId().value_or(1), requested, login, token);
    const BackendReply *reply = acceptedPresence(outcome, token);
    if (!reply)
        co_return;

    const voicechat::PresenceDecision decision = voicechat::decidePresence(
        voicechat::readPresenceReply(reply->data, requested), voiceConnected(), m_state.room);
    const voicechat::ClosedGameHold::Step hold = m_closedGameHold.presence(
        decision.action != voicechat::PresenceAction::Absent, m_game->gameEnded(), voicechat::monotonicClockMs());
    if (hold == voicechat::ClosedGameHold::Step::Hold)
        co_await holdMicrophoneForClosedGame();
    if (decision.action == voicechat::PresenceAction::Absent) {
        m_presenceStatus = voicechat::absentPresenceText();
        // A text that says why voice waits stays while it holds, and so does the
        // organisers' hand on a call that goes on.
        if (!m_microphone.heldForClosedGame && !m_joinRetry.waitingForAudio())
            m_voiceStatus = unlessOrganisers(voicechat::absentVoiceText());
        showStatus(QStringLiteral("Dernière réponse présence : ") + reply->displayBody);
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
        // Back into the held room costs nothing; a new room from a tick waits out the
        // retry policy like a join.
        if (m_state.held == decision.room || !fromTick || m_joinRetry.mayJoinFromTick(voicechat::monotonicClockMs()))
            co_await switchVoiceRoom(decision.room);
    } else if (m_state.phase == voicechat::VoicePhase::Switching && m_attempt) {
        // Back in the room being handed over before the new one was joined: it stays.
        m_attempt->abandon();
    } else if (const QString stay = unlessOrganisers(voicechat::stayText(decision));
               !m_microphone.heldForClosedGame && m_state.phase != voicechat::VoicePhase::Reconnecting && stay != m_voiceStatus) {
        // A check that changes nothing rewrites nothing; the closed game's cut keeps its
        // text, and "Reconnexion voix…" stays until the engine is back or gives up.
        m_voiceStatus = stay;
        requestRepaint();
    }
}

const BackendReply *VoiceSession::acceptedPresence(const BackendOutcome &outcome, const QString &token)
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
        showStatus(QStringLiteral("Voice presence erreur : ") + backend::maskedErrorText(reply, token));
        requestRepaint();
        return nullptr;
    }
    m_presenceFailures = 0;
    return &reply;
}

QCoro::Task<> VoiceSession::switchVoiceRoom(QString to)
{
    if (m_heldRoom && m_state.held == to) {
        co_await resumeHeldRoom();
        co_return;
    }
    // A switch already under way, or a room lost meanwhile, is not switched again.
    if (!voiceStep({VoiceKind::SwitchStarted, to}))
        co_return;
    // At most two rooms: the held one goes before the next is joined.
    leaveHeldRoom();
    // The token request starts now, while the old room still plays.
    auto attempt = std::make_shared<voicechat::VoiceJoinAttempt>(
        m_deps.backend, m_deps.voice,
        voicechat::JoinRequest{m_session.eventId().value_or(1), to, m_game->login(), sessionToken()}, joinHost(true));
    m_attempt = attempt;
    const voicechat::JoinOutcome outcome = co_await attempt->run();
    if (m_attempt == attempt)
        m_attempt.reset();
    applyJoinOutcome(to, outcome);
}

QCoro::Task<> VoiceSession::resumeHeldRoom()
{
    const QString room = m_state.held.value_or(QString());
    if (!voiceStep({VoiceKind::HeldResumed, room}))
        co_return;
    m_fadeTimer.stop();
    std::shared_ptr<VoiceRoomClient> back = std::exchange(m_heldRoom, nullptr);
    std::shared_ptr<VoiceRoomClient> left = std::exchange(m_voiceRoom, back);
    // Both stay subscribed: a cross-fade, not a gap.
    back->setHeard(true, kFadeMs);
    if (left) {
        left->setHeard(false, kFadeMs);
        m_heldRoom = left;
        m_holdTimer.start(kHoldMs);
        // Off in the room left first: both are instant (the tracks stay published).
        muteInBackground(left);
    }
    followOrganisers(back.get(), false);
    requestRepaint();
    co_await reapplyMicrophone();
}

void VoiceSession::holdRoom(std::shared_ptr<VoiceRoomClient> room)
{
    m_heldRoom = std::move(room);
    muteInBackground(m_heldRoom);
    m_holdTimer.start(kHoldMs);
    m_fadeWaitedMs = 0;
    onFadeTick();
}

void VoiceSession::onFadeTick()
{
    if (!m_heldRoom) {
        m_fadeTimer.stop();
        return;
    }
    // The old room plays on until the new one is heard (or has nothing to be heard), so
    // the player hears no silence that neither room had.
    if ((m_voiceRoom && m_voiceRoom->soundFlowing()) || m_fadeWaitedMs >= kFadeWaitMs) {
        m_fadeTimer.stop();
        m_heldRoom->setHeard(false, kFadeMs);
        return;
    }
    m_fadeWaitedMs += m_fadeTimer.interval();
    if (!m_fadeTimer.isActive())
        m_fadeTimer.start();
}

void VoiceSession::leaveHeldRoom()
{
    m_holdTimer.stop();
    m_fadeTimer.stop();
    if (std::shared_ptr<VoiceRoomClient> held = std::exchange(m_heldRoom, nullptr))
        leaveInBackground(std::move(held), QStringLiteral("départ du salon gardé"));
    voiceStep({VoiceKind::HeldLeft});
}

void VoiceSession::leaveInBackground(std::shared_ptr<VoiceRoomClient> client, const QString &what)
{
    m_page.startDetached([](std::shared_ptr<VoiceRoomClient> room, QString text) -> QCoro::Task<> {
        try {
            co_await room->disconnect();
        } catch (...) {
            debug::line(lcVoice(), QStringLiteral("Voix : %1 impossible : %2").arg(text, describeCurrentException()));
        }
    }(std::move(client), what), what);
}

void VoiceSession::muteInBackground(std::shared_ptr<VoiceRoomClient> client)
{
    m_page.startDetached([](std::shared_ptr<VoiceRoomClient> room) -> QCoro::Task<> {
        try {
            co_await room->setMicrophoneEnabled(false);
        } catch (...) {
            debug::line(lcVoice(), QStringLiteral("Voix : micro du salon quitté non coupé : %1").arg(describeCurrentException()));
        }
    }(std::move(client)), QStringLiteral("micro du salon quitté"));
}

QCoro::Task<bool> VoiceSession::leaveVoiceClient()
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

QCoro::Task<> VoiceSession::connectLiveKit(QString room)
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
        voicechat::JoinRequest{m_session.eventId().value_or(1), room, m_game->login(), sessionToken()},
        joinHost(false));
    m_attempt = attempt;
    const voicechat::JoinOutcome outcome = co_await attempt->run();
    if (m_attempt == attempt)
        m_attempt.reset();
    applyJoinOutcome(room, outcome);
}

voicechat::JoinHost VoiceSession::joinHost(bool handOver)
{
    voicechat::JoinHost host;
    host.phaseChanged = [this] { showJoinPhase(); };
    host.adopt = [this, handOver](std::shared_ptr<VoiceRoomClient> client) {
        // The old room lost meanwhile: the hand-over is a plain join now.
        if (handOver && m_state.phase == voicechat::VoicePhase::Switching)
            adoptIncomingClient(std::move(client));
        else
            adoptVoiceClient(std::move(client));
    };
    host.holds = [this](const VoiceRoomClient *client) {
        return m_voiceRoom.get() == client || m_incoming.get() == client;
    };
    host.release = [this](const VoiceRoomClient *client) {
        if (m_voiceRoom.get() == client)
            m_voiceRoom.reset();
        if (m_incoming.get() == client)
            m_incoming.reset();
    };
    if (handOver) {
        // Never both rooms hear the player: the old room's microphone goes off as soon as
        // the new room has it.
        host.microphoneReady = [this] {
            if (m_incoming && m_voiceRoom)
                muteInBackground(m_voiceRoom);
        };
    }
    host.microphoneWanted = [this] { return microphoneEnabled(); };
    host.microphoneSends = [this] { return m_keyTransmits; };
    host.applyDevices = [this] { return m_devices->prepareCall(); };
    return host;
}

void VoiceSession::showJoinPhase()
{
    using Phase = voicechat::VoiceJoinAttempt::Phase;
    // During a hand-over the player is still in the old room: "Bascule voix : a → b" stays
    // until the new room is joined.
    const bool handOver = m_state.phase == voicechat::VoicePhase::Switching;
    switch (m_attempt ? m_attempt->phase() : Phase::Failed) {
    case Phase::RequestingToken:
        if (!handOver)
            m_voiceStatus = QStringLiteral("Demande du token LiveKit...");
        break;
    case Phase::Connecting:
        if (!handOver)
            m_voiceStatus = QStringLiteral("Connexion LiveKit à ") + m_attempt->request().room + QStringLiteral("...");
        showStatus(m_attempt->tokenSummary());
        break;
    default:
        return; // the outcome writes the texts of the later phases
    }
    requestRepaint();
}

void VoiceSession::followClient(const std::shared_ptr<VoiceRoomClient> &client)
{
    QObject::connect(client.get(), &VoiceRoomClient::connectionLost, this,
                     [this, raw = client.get()](const QString &reason) { onVoiceConnectionLost(raw, reason); });
    watchVoiceRoom(client.get());
}

void VoiceSession::adoptIncomingClient(std::shared_ptr<VoiceRoomClient> client)
{
    followClient(client);
    if (std::shared_ptr<VoiceRoomClient> previous = std::exchange(m_incoming, std::move(client)))
        leaveInBackground(std::move(previous), QStringLiteral("départ du client voix remplacé"));
}

void VoiceSession::adoptVoiceClient(std::shared_ptr<VoiceRoomClient> client)
{
    followClient(client);
    // A room joined without the right to speak says so before its microphone is set (the
    // join sets it next).
    followOrganisers(client.get(), false);
    // A left-over client was already left before the attempt; anything still here is
    // replaced, and leaves in the background.
    if (std::shared_ptr<VoiceRoomClient> previous = std::exchange(m_voiceRoom, std::move(client))) {
        m_page.startDetached([](std::shared_ptr<VoiceRoomClient> old) -> QCoro::Task<> { co_await old->disconnect(); }(previous),
                      QStringLiteral("départ du client voix remplacé"));
    }
}

void VoiceSession::applyJoinOutcome(const QString &room, const voicechat::JoinOutcome &outcome)
{
    using Kind = voicechat::JoinOutcome::Kind;
    // Left, replaced or lost meanwhile: whoever did that wrote the texts.
    const bool audioReturned = m_devices->soundServerReturned();
    const bool handOver = m_state.phase == voicechat::VoicePhase::Switching;
    if (!voiceStep({eventOf(outcome.kind), room, outcome.text, outcome.replyText, organisersText(), audioReturned})) {
        if (m_incoming) // left or lost meanwhile: whoever did that left the rest
            leaveInBackground(std::exchange(m_incoming, nullptr), QStringLiteral("départ du salon en cours de bascule"));
        return;
    }
    const qint64 now = voicechat::monotonicClockMs();
    if (handOver && outcome.kind != Kind::Joined) {
        // The player stays in the room they were in, and speaks there again.
        if (m_incoming)
            leaveInBackground(std::exchange(m_incoming, nullptr), QStringLiteral("départ du salon non rejoint"));
        if (outcome.kind != Kind::Abandoned)
            m_joinRetry.failed(voicechat::JoinRetryPolicy::Failure::Other, now);
        if (microphoneEnabled())
            m_page.startDetached(reapplyMicrophone(), QStringLiteral("micro au salon gardé"));
        return;
    }
    switch (outcome.kind) {
    case Kind::Joined:
        if (m_incoming) {
            std::shared_ptr<VoiceRoomClient> previous = std::exchange(m_voiceRoom, std::exchange(m_incoming, nullptr));
            followOrganisers(m_voiceRoom.get(), false);
            if (previous && m_state.held)
                holdRoom(std::move(previous));
            else if (previous)
                leaveInBackground(std::move(previous), QStringLiteral("départ du salon quitté"));
        }
        m_joinRetry.succeeded();
        m_devices->callJoined();
        // The key may have changed while the join published the microphone, and the
        // player's choice during a hand-over went to the old room.
        if (microphoneEnabled() || handOver)
            m_page.startDetached(reapplyMicrophone(), QStringLiteral("micro au salon rejoint"));
        // The joined text stays: the checks start without announcing themselves.
        if (m_autoConnectVoice && !presenceTimerActive())
            m_presenceTimer.start();
        break;
    case Kind::AudioUnavailable:
        m_joinRetry.failed(voicechat::JoinRetryPolicy::Failure::SystemAudio, now);
        debug::line(lcVoice(), m_page.statusMessage());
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

void VoiceSession::startVoicePresencePolling()
{
    m_presenceTimer.stop();
    if (!m_autoConnectVoice)
        return;
    m_presenceTimer.start();
    if (m_joinRetry.waitingForAudio())
        return; // "waiting for the system's audio" says more, and still holds
    m_voiceStatus = QStringLiteral("Auto-détection voix activée.");
    requestRepaint();
}

void VoiceSession::onPresenceTick()
{
    if (voiceConnecting())
        return;
    // Ticks do not wait for each other: a slow backend keeps several checks under way.
    m_page.startDetached(checkPresence(true), QStringLiteral("vérification de présence"));
}

// ---- Life of the session ----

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
    // The held room and a hand-over's new room go with it.
    m_holdTimer.stop();
    m_fadeTimer.stop();
    for (std::shared_ptr<VoiceRoomClient> other : {std::exchange(m_heldRoom, nullptr), std::exchange(m_incoming, nullptr)}) {
        if (!other)
            continue;
        try {
            co_await other->disconnect();
        } catch (...) {
            debug::line(lcVoice(), QStringLiteral("Voix : départ du second salon impossible : %1")
                                       .arg(maskedVoiceText(describeCurrentException())));
        }
    }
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
    leaveHeldRoom();
    if (m_incoming)
        leaveInBackground(std::exchange(m_incoming, nullptr), QStringLiteral("départ du salon en cours de bascule"));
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
