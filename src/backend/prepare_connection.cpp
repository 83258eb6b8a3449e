#include "backend/backend_client.h"
#include "state/debug_console.h"
#include "state/secrets.h"
#include "state/failure.h"
#include "state/launcher_home_page_state.h"
#include "state/masking.h"

#include <array>

namespace twc {

namespace {

using nlohmann::ordered_json;

// Why a section of the bootstrap reply cannot be used, or nothing when it is an object.
std::optional<QString> sectionProblem(const ordered_json &data, const char *name)
{
    const auto found = data.find(name);
    if (found == data.end())
        return QStringLiteral("The reply member \"%1\" is missing").arg(QLatin1String(name));
    if (!found->is_object())
        return QStringLiteral("The reply member \"%1\" is not an object but %2")
            .arg(QLatin1String(name), QLatin1String(found->type_name()));
    return std::nullopt;
}

// The text form of a member, or `fallback` when it is absent or null.
QString textOr(const ordered_json &object, std::string_view name, const QString &fallback)
{
    const ordered_json *value = backend::member(object, name);
    return value ? backend::textForm(*value) : fallback;
}

} // namespace

QCoro::Task<> LauncherHomePageState::prepareConnection()
{
    const QString token = m_tokenField->text().trimmed();
    if (token.isEmpty()) {
        m_statusMessage = QStringLiteral("Token manquant.");
        requestRepaint();
        co_return;
    }
    m_statusMessage = QStringLiteral("Contact du serveur Tarnwick...");
    requestRepaint();

    auto fail = [this, &token](const QString &description) {
        m_statusMessage = QStringLiteral("Erreur réseau/API : ")
                          + SecretSet::maskWith(description, {token});
        requestRepaint();
        debug::line(lcBackend(), m_statusMessage);
    };

    // Held for the whole request, whatever happens to the dependencies meanwhile.
    const std::shared_ptr<BackendClient> client = m_deps.backend;
    if (!client) {
        fail(QStringLiteral("No backend client"));
        co_return;
    }
    const BackendOutcome outcome = co_await client->getLauncherBootstrap(token);
    if (const auto *failure = std::get_if<BackendFailure>(&outcome)) {
        fail(failure->description);
        co_return;
    }
    const BackendReply &reply = std::get<BackendReply>(outcome);
    if (!backend::isAcceptedBootstrap(reply)) {
        m_statusMessage = QStringLiteral("Erreur bootstrap : ") + backend::maskedErrorText(reply, token);
        requestRepaint();
        co_return;
    }

    // Every section must be usable before anything changes.
    for (const char *name : {"event", "user", "luanti", "voice"}) {
        if (const auto problem = sectionProblem(reply.data, name)) {
            fail(*problem);
            co_return;
        }
    }
    const ordered_json &event = reply.data.at("event");
    const ordered_json &user = reply.data.at("user");
    const ordered_json &luanti = reply.data.at("luanti");
    const ordered_json &voice = reply.data.at("voice");

    const QString none = QStringLiteral("—");
    m_eventName = textOr(event, "name", none);
    m_userLabel = textOr(user, "display_name", textOr(user, "email", none));
    m_eventId = backend::readInteger(textOr(event, "id", QString()));
    m_luantiRoom = QStringLiteral("event_%1_lobby").arg(m_eventId.value_or(1));
    m_luantiHost = textOr(luanti, "host", m_deps.defaultLuantiHost);
    m_luantiPort = backend::readInteger(textOr(luanti, "port", QStringLiteral("30001"))).value_or(30001);
    m_hostField->setText(m_luantiHost);
    m_portField->setText(QString::number(m_luantiPort));
    const QString password = textOr(luanti, "password", QString());
    SecretSet::current().add(SecretSet::Kind::GamePassword, password);
    m_playerNameField->setText(textOr(luanti, "player_name", QString()));
    m_passwordField->setText(password);
    m_autoConnectVoice = backend::isTrue(backend::member(voice, "auto_connect_default"));
    m_presenceStatus = QStringLiteral("Présence Luanti requise avant connexion voix.");
    m_voiceStatus = QStringLiteral("Voix en attente.");
    // From now on the running session speaks with this token.
    m_sessionToken = token;
    m_statusMessage = QStringLiteral("Connexion préparée : %1:%2. Tu peux lancer Luanti.")
                          .arg(m_luantiHost, QString::number(m_luantiPort));
    requestRepaint();

    try {
        co_await saveLocalConfig();
    } catch (...) {
        // The values applied above stay; only the status tells that the save failed.
        fail(describeCurrentException());
    }
}

} // namespace twc
