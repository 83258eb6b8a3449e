#include "voice/voice_join_attempt.h"

#include "backend/backend_client.h"
#include "state/debug_console.h"
#include "state/failure.h"
#include "state/secrets.h"

#include <optional>

namespace twc::voicechat {

VoiceJoinAttempt::VoiceJoinAttempt(std::shared_ptr<BackendClient> backend, std::shared_ptr<VoiceFacility> voice,
                                   JoinRequest request, JoinHost host)
    : m_backend(std::move(backend))
    , m_voice(std::move(voice))
    , m_request(std::move(request))
    , m_host(std::move(host))
{
}

VoiceJoinAttempt::~VoiceJoinAttempt()
{
    QObject::disconnect(m_lostHook);
}

QString VoiceJoinAttempt::masked(const QString &text) const
{
    return SecretSet::maskWith(text, {m_request.eventToken, m_accessToken});
}

void VoiceJoinAttempt::enter(Phase phase)
{
    m_phase = phase;
    if (m_host.phaseChanged)
        m_host.phaseChanged();
}

JoinOutcome VoiceJoinAttempt::fail(JoinOutcome::Kind kind, const QString &text)
{
    enter(kind == JoinOutcome::Kind::Abandoned ? Phase::Abandoned : Phase::Failed);
    return JoinOutcome{kind, masked(text), {}};
}

QCoro::Task<JoinOutcome> VoiceJoinAttempt::run()
{
    enter(Phase::RequestingToken);
    const std::shared_ptr<BackendClient> backend = m_backend;
    const BackendOutcome outcome =
        co_await backend->getLiveKitToken(m_request.eventId, m_request.room, m_request.login, m_request.eventToken);
    if (m_abandoned)
        co_return fail(JoinOutcome::Kind::Abandoned, {});
    if (const auto *failure = std::get_if<BackendFailure>(&outcome))
        co_return fail(JoinOutcome::Kind::Failed, failure->description);

    const BackendReply &reply = std::get<BackendReply>(outcome);
    const QString replyText = QStringLiteral("LiveKit token URL:\n") + reply.displayUrl
                              + QStringLiteral("\n\nRéponse:\n") + reply.displayBody;
    if (!backend::isAcceptedToken(reply)) {
        JoinOutcome refused = fail(JoinOutcome::Kind::TokenRefused, backend::maskedErrorText(reply, m_request.eventToken));
        refused.replyText = replyText;
        co_return refused;
    }
    const QString address = backend::lookupMediaAddress(reply.data);
    m_accessToken = backend::lookupAccessToken(reply.data);
    if (address.isEmpty() || m_accessToken.isEmpty()) {
        JoinOutcome incomplete = fail(JoinOutcome::Kind::TokenIncomplete, {});
        incomplete.replyText = replyText;
        co_return incomplete;
    }
    SecretSet::current().add(SecretSet::Kind::MediaToken, m_accessToken);

    const auto textOf = [&reply](std::string_view name, const QString &fallback) {
        const auto *value = backend::member(reply.data, name);
        return value ? backend::textForm(*value) : fallback;
    };
    m_tokenSummary = QStringLiteral("LiveKit token OK.\nURL : ") + masked(address) + QStringLiteral("\nRoom : ")
                     + textOf("room", m_request.room) + QStringLiteral("\nIdentity : ")
                     + textOf("identity", QStringLiteral("—"));
    co_return co_await joinWithToken(address);
}

QCoro::Task<JoinOutcome> VoiceJoinAttempt::joinWithToken(QString address)
{
    enter(Phase::Connecting);
    // No co_await may stand in a handler: the failure is kept and acted on after it.
    std::optional<JoinOutcome> failed;
    try {
        if (!m_voice)
            throw Failure(QStringLiteral("moteur voix indisponible"));
        m_client = std::shared_ptr<VoiceRoomClient>(m_voice->createRoomClient());
        // Without the system's audio the room would be joined for nothing: not even connect.
        const QString audioProblem = m_client->audioUnavailableReason();
        if (!audioProblem.isEmpty()) {
            m_client.reset();
            co_return fail(JoinOutcome::Kind::AudioUnavailable, audioProblem);
        }
        m_lostHook = QObject::connect(m_client.get(), &VoiceRoomClient::connectionLost, this,
                                      [this](const QString &) { m_lost = true; });
        const std::shared_ptr<VoiceRoomClient> client = m_client;
        co_await client->connect(address, m_accessToken);
        if (m_abandoned)
            failed = fail(JoinOutcome::Kind::Abandoned, {});
        else
            m_host.adopt(client);

        if (!failed) {
            enter(Phase::Microphone);
            if (client->hasLocalParticipant()) {
                const bool wanted = m_host.microphoneWanted();
                co_await client->setMicrophoneEnabled(wanted);
                if (wanted && m_host.microphoneSends && !m_host.microphoneSends())
                    co_await client->setMicrophoneEnabled(false);
            }
            if (m_host.microphoneReady)
                m_host.microphoneReady();
            enter(Phase::Devices);
            co_await m_host.applyDevices();
        }
    } catch (const AudioUnavailable &) {
        failed = fail(JoinOutcome::Kind::AudioUnavailable, describeCurrentException());
    } catch (const NetworkBlocked &) {
        failed = fail(JoinOutcome::Kind::NetworkBlocked, describeCurrentException());
    } catch (...) {
        failed = fail(JoinOutcome::Kind::Failed, describeCurrentException());
    }
    if (failed) {
        // A connected client stays with the owner (its controls still act on it), unless
        // the system's audio is missing: then it would only hold a seat in the room.
        if (failed->kind == JoinOutcome::Kind::AudioUnavailable || failed->kind == JoinOutcome::Kind::Abandoned)
            co_return co_await leaveFor(*failed);
        QObject::disconnect(m_lostHook);
        co_return *failed;
    }
    QObject::disconnect(m_lostHook);
    if (m_lost)
        co_return fail(JoinOutcome::Kind::Failed, QStringLiteral("connexion au serveur média perdue"));
    if (m_abandoned || !m_host.holds(m_client.get()))
        co_return fail(JoinOutcome::Kind::Abandoned, {});
    enter(Phase::Joined);
    co_return JoinOutcome{JoinOutcome::Kind::Joined, {}, {}};
}

QCoro::Task<JoinOutcome> VoiceJoinAttempt::leaveFor(JoinOutcome outcome)
{
    QObject::disconnect(m_lostHook);
    if (const std::shared_ptr<VoiceRoomClient> client = std::exchange(m_client, nullptr)) {
        m_host.release(client.get());
        try {
            co_await client->disconnect();
        } catch (...) {
            debug::line(lcVoice(), QStringLiteral("Voix : départ après échec impossible : %1").arg(masked(describeCurrentException())));
        }
    }
    co_return outcome;
}

} // namespace twc::voicechat
