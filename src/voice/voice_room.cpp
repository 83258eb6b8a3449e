// Presence checks and the voice room that follows the player.

#include "state/launcher_home_page_state.h"

#include "backend/backend_client.h"
#include "state/debug_console.h"
#include "state/failure.h"
#include "state/masking.h"

#include <QTimer>

namespace twc {
namespace {

const nlohmann::ordered_json *replyMember(const BackendReply &reply, std::string_view name)
{
    return backend::member(reply.data, name);
}

bool isTrueLiteral(const nlohmann::ordered_json *value)
{
    return value && value->is_boolean() && value->get<bool>();
}

// Texts of the room client may carry the signalling address with the access token, and
// the event token may travel anywhere: both are masked in every form they take.
QString maskVoiceSecrets(const QString &text, const QString &eventToken, const QString &accessToken)
{
    QStringList secrets;
    for (const QString &secret : {eventToken, accessToken}) {
        if (secret.isEmpty())
            continue;
        secrets << secret << QString::fromLatin1(backend::encodeComponent(secret))
                << QString::fromLatin1(backend::encodeQueryParameter(secret));
    }
    return maskSecrets(text, secrets);
}

} // namespace

void LauncherHomePageState::countFailedPresenceCheck(CheckFailureKind kind, const QString &description)
{
    ++m_presenceFailures;
    const QString n = QString::number(m_presenceFailures);
    switch (kind) {
    case CheckFailureKind::Timeout:
        m_voiceStatus = QStringLiteral("Réseau lent : présence non vérifiée (") + n + QStringLiteral(" échec(s)). Voix conservée.");
        m_statusMessage = QStringLiteral("Timeout réseau sur voice_presence_status.php. La connexion LiveKit existante n’est pas coupée.");
        break;
    case CheckFailureKind::Connection:
        m_voiceStatus = QStringLiteral("Réseau instable : ") + n + QStringLiteral(" échec(s). Voix conservée.");
        m_statusMessage = QStringLiteral("Erreur socket présence voix : ") + description;
        break;
    case CheckFailureKind::Other:
        m_voiceStatus = QStringLiteral("Erreur suivi room voix (") + n + QStringLiteral(" échec(s)) : ") + description;
        break;
    }
    requestRepaint();
}

QCoro::Task<> LauncherHomePageState::syncVoiceRoomWithLuanti()
{
    const QString token = m_tokenField->text().trimmed();
    const QString login = m_playerNameField->text().trimmed();
    if (token.isEmpty() || login.isEmpty())
        co_return;
    const QString requested = m_currentVoiceRoom.value_or(m_luantiRoom);
    const qint64 eventId = m_eventId.value_or(1);

    std::shared_ptr<BackendClient> backendClient = m_deps.backend;
    const BackendOutcome outcome = co_await backendClient->getVoicePresenceStatus(eventId, requested, login, token);
    if (const auto *failure = std::get_if<BackendFailure>(&outcome)) {
        const CheckFailureKind kind = failure->kind == BackendFailure::Kind::Timeout ? CheckFailureKind::Timeout
            : failure->kind == BackendFailure::Kind::Connection                   ? CheckFailureKind::Connection
                                                                                   : CheckFailureKind::Other;
        countFailedPresenceCheck(kind, failure->description);
        co_return;
    }
    const BackendReply &reply = std::get<BackendReply>(outcome);
    if (!backend::isAcceptedPresence(reply)) {
        ++m_presenceFailures;
        m_voiceStatus = QStringLiteral("Présence voix non confirmée (") + QString::number(m_presenceFailures)
            + QStringLiteral(" échec(s)).");
        m_statusMessage = QStringLiteral("Voice presence erreur : ") + backend::maskedErrorText(reply, token);
        requestRepaint();
        co_return;
    }

    m_presenceFailures = 0;
    const bool present = isTrueLiteral(replyMember(reply, "present"));
    const auto *roomValue = replyMember(reply, "room");
    const auto *expectedValue = replyMember(reply, "expected_room");
    const QString room = roomValue ? backend::textForm(*roomValue) : requested;
    const QString expected = expectedValue ? backend::textForm(*expectedValue) : requested;
    const bool same = isTrueLiteral(replyMember(reply, "same_room"));

    if (!present) {
        m_presenceStatus = QStringLiteral("Luanti non détecté.");
        m_voiceStatus = QStringLiteral("Présence absente.");
        m_statusMessage = QStringLiteral("Dernière réponse présence : ") + reply.displayBody;
        requestRepaint();
        co_return;
    }

    m_luantiRoom = room;
    m_presenceStatus = QStringLiteral("Présence Luanti détectée dans ") + room + QStringLiteral(".");
    requestRepaint();

    if (!m_voiceConnected) {
        co_await connectLiveKit(room);
        co_return;
    }

    if (m_currentVoiceRoom && *m_currentVoiceRoom != room) {
        m_voiceStatus = QStringLiteral("Bascule voix : ") + *m_currentVoiceRoom + QStringLiteral(" → ") + room;
        requestRepaint();
        if (std::shared_ptr<VoiceRoomClient> old = m_voiceRoom) {
            QString failure;
            try {
                co_await old->disconnect();
            } catch (...) {
                failure = maskVoiceSecrets(describeCurrentException(), token, QString());
            }
            if (!failure.isNull()) {
                // The room client has no network-kind of its own: its failures count as "other".
                countFailedPresenceCheck(CheckFailureKind::Other, failure);
                co_return;
            }
        }
        m_voiceRoom.reset();
        m_currentVoiceRoom.reset();
        m_voiceConnected = false;
        co_await connectLiveKit(room);
        co_return;
    }

    if (!same) {
        m_voiceStatus = QStringLiteral("Room Luanti actuelle : ") + room + QStringLiteral(". Room demandée : ")
            + expected + QStringLiteral(".");
    } else {
        m_voiceStatus = QStringLiteral("Voix connectée dans ") + m_currentVoiceRoom.value_or(room) + QStringLiteral(".");
    }
    requestRepaint();
}

QCoro::Task<> LauncherHomePageState::connectLiveKit(QString room)
{
    if (m_voiceConnecting)
        co_return;
    m_voiceConnecting = true;
    m_joiningClientLost = false;
    const QString token = m_tokenField->text().trimmed();
    const QString login = m_playerNameField->text().trimmed();
    const qint64 eventId = m_eventId.value_or(1);

    m_voiceStatus = QStringLiteral("Demande du token LiveKit...");
    requestRepaint();

    QString accessToken;
    QString failure;
    try {
        std::shared_ptr<BackendClient> backendClient = m_deps.backend;
        const BackendOutcome outcome = co_await backendClient->getLiveKitToken(eventId, room, login, token);
        if (const auto *backendFailure = std::get_if<BackendFailure>(&outcome))
            throw Failure(backendFailure->description);
        const BackendReply &reply = std::get<BackendReply>(outcome);
        const QString replyText = QStringLiteral("LiveKit token URL:\n") + reply.displayUrl
            + QStringLiteral("\n\nRéponse:\n") + reply.displayBody;
        if (!backend::isAcceptedToken(reply)) {
            m_voiceStatus = QStringLiteral("Erreur token LiveKit : ") + backend::maskedErrorText(reply, token);
            m_statusMessage = replyText;
            m_voiceConnecting = false;
            requestRepaint();
            co_return;
        }
        const QString address = backend::lookupMediaAddress(reply.data);
        accessToken = backend::lookupAccessToken(reply.data);
        if (address.isEmpty() || accessToken.isEmpty()) {
            m_voiceStatus = QStringLiteral("Réponse LiveKit incomplète.");
            m_statusMessage = replyText;
            m_voiceConnecting = false;
            requestRepaint();
            co_return;
        }
        debug::registerSecret(accessToken);

        const auto *replyRoom = replyMember(reply, "room");
        const auto *identity = replyMember(reply, "identity");
        m_voiceStatus = QStringLiteral("Connexion LiveKit à ") + room + QStringLiteral("...");
        m_statusMessage = QStringLiteral("LiveKit token OK.\nURL : ") + maskVoiceSecrets(address, token, accessToken)
            + QStringLiteral("\nRoom : ") + (replyRoom ? backend::textForm(*replyRoom) : room)
            + QStringLiteral("\nIdentity : ") + (identity ? backend::textForm(*identity) : QStringLiteral("—"));
        requestRepaint();

        if (!m_deps.voice)
            throw Failure(QStringLiteral("moteur voix indisponible"));
        std::shared_ptr<VoiceRoomClient> client(m_deps.voice->createRoomClient());
        m_joiningClient = client.get();
        QObject::connect(client.get(), &VoiceRoomClient::connectionLost, this,
                         [this, raw = client.get()](const QString &reason) { onVoiceConnectionLost(raw, reason); });
        watchVoiceRoom(client.get());
        co_await client->connect(address, accessToken);

        // A left-over client of an earlier attempt would keep playing its room: leave it.
        if (std::shared_ptr<VoiceRoomClient> leftOver = std::exchange(m_voiceRoom, client)) {
            startDetached([](std::shared_ptr<VoiceRoomClient> old) -> QCoro::Task<> { co_await old->disconnect(); }(leftOver),
                          QStringLiteral("départ du client voix remplacé"));
        }

        if (client->hasLocalParticipant())
            co_await client->setMicrophoneEnabled(m_microphoneEnabled);
        co_await loadAudioDevices();
        co_await applySelectedAudioDevices();

        m_joiningClient = nullptr;
        if (m_joiningClientLost)
            throw Failure(QStringLiteral("connexion au serveur média perdue"));
        if (m_voiceRoom != client) {
            // Left (or replaced) while joining: this attempt must not claim the room.
            m_voiceConnecting = false;
            co_return;
        }
        m_voiceConnected = true;
        m_voiceConnecting = false;
        m_currentVoiceRoom = room;
        if (m_autoConnectVoice && !m_presenceTimer)
            startVoicePresencePolling();
        m_presenceStatus = QStringLiteral("Présence Luanti détectée dans ") + room + QStringLiteral(".");
        m_voiceStatus = QStringLiteral("Voix connectée dans ") + room + QStringLiteral(".");
        m_statusMessage = QStringLiteral("LiveKit connecté : ") + room;
        requestRepaint();
        co_return;
    } catch (...) {
        failure = maskVoiceSecrets(describeCurrentException(), token, accessToken);
    }
    m_joiningClient = nullptr;
    m_voiceConnecting = false;
    m_voiceConnected = false;
    m_voiceStatus = QStringLiteral("Erreur connexion LiveKit : ") + failure;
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
    m_voiceStatus = QStringLiteral("Auto-détection voix activée.");
    requestRepaint();
}

void LauncherHomePageState::onPresenceTick()
{
    if (m_voiceConnecting)
        return;
    // Ticks do not wait for each other: a slow backend keeps several checks under way.
    startDetached(syncVoiceRoomWithLuanti(), QStringLiteral("vérification de présence"));
}

QCoro::Task<> LauncherHomePageState::connectVoice()
{
    if (m_voiceConnecting)
        co_return;
    co_await syncVoiceRoomWithLuanti();
}

QCoro::Task<> LauncherHomePageState::disconnectVoice()
{
    stopPresenceTimer();
    QString failure;
    if (std::shared_ptr<VoiceRoomClient> client = m_voiceRoom) {
        try {
            co_await client->disconnect();
        } catch (...) {
            failure = maskVoiceSecrets(describeCurrentException(), m_tokenField->text().trimmed(), QString());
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

QCoro::Task<> LauncherHomePageState::toggleMicrophone()
{
    if (!m_voiceRoom)
        co_return;
    std::shared_ptr<VoiceRoomClient> client = m_voiceRoom;
    m_microphoneEnabled = !m_microphoneEnabled;
    QString failure;
    try {
        if (client->hasLocalParticipant())
            co_await client->setMicrophoneEnabled(m_microphoneEnabled);
    } catch (...) {
        failure = maskVoiceSecrets(describeCurrentException(), m_tokenField->text().trimmed(), QString());
    }
    if (!failure.isNull()) {
        m_voiceStatus = QStringLiteral("Erreur micro : ") + failure;
        requestRepaint();
        co_return;
    }
    m_voiceStatus = m_microphoneEnabled ? QStringLiteral("Micro activé.") : QStringLiteral("Micro muet.");
    requestRepaint();
}

void LauncherHomePageState::onVoiceConnectionLost(VoiceRoomClient *client, const QString &reason)
{
    debug::line(QStringLiteral("Connexion voix terminée par le serveur ou le réseau : ") + reason);
    if (client == m_joiningClient) {
        m_joiningClientLost = true; // the running attempt fails instead of claiming the room
        return;
    }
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
