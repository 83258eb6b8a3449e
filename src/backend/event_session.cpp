#include "backend/event_session.h"

#include "backend/backend_client.h"
#include "state/debug_console.h"
#include "state/failure.h"
#include "state/masking.h"
#include "state/secrets.h"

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

EventSession::EventSession(std::shared_ptr<BackendClient> backend, QString backendBaseUrl, QString defaultLuantiHost,
                           PageServices &page, QObject *parent)
    : QObject(parent)
    , m_backend(std::move(backend))
    , m_backendBaseUrl(std::move(backendBaseUrl))
    , m_defaultLuantiHost(std::move(defaultLuantiHost))
    , m_page(page)
    , m_repaint(this, [this] { Q_EMIT changed(); })
    , m_tokenField(new EditableText(this))
    , m_eventName(QStringLiteral("—"))
    , m_userLabel(QStringLiteral("—"))
{
}

QString EventSession::sessionToken() const
{
    return m_sessionToken.value_or(m_tokenField->text().trimmed());
}

void EventSession::pressPrepareConnection()
{
    m_page.startDetached(prepareConnection(), QStringLiteral("préparation"));
}

void EventSession::dispose()
{
    m_repaint.stop();
    m_tokenField->release();
}

QList<std::pair<QString, QVariant>> EventSession::settingsValues() const
{
    QList<std::pair<QString, QVariant>> values{{settings_keys::token, m_tokenField->text().trimmed()}};
    if (m_sessionToken)
        values.append({settings_keys::sessionToken, *m_sessionToken});
    return values;
}

void EventSession::restoreSettings(const LocalSettings::Values &saved)
{
    const std::optional<QString> token = savedText(saved, settings_keys::token);
    m_tokenField->setText(token.value_or(QString()));
    // The session resumes with the token last accepted; a file from before it was kept
    // has only the field's text. A preparation that ended meanwhile wins over both.
    const QString resumed = savedText(saved, settings_keys::sessionToken).value_or(token.value_or(QString())).trimmed();
    if (!resumed.isEmpty() && !m_sessionToken)
        m_sessionToken = resumed;
}

QCoro::Task<> EventSession::prepareConnection()
{
    const QString token = m_tokenField->text().trimmed();
    if (token.isEmpty()) {
        m_page.showStatus(QStringLiteral("Token manquant."));
        co_return;
    }
    m_page.showStatus(QStringLiteral("Contact du serveur Tarnwick..."));

    auto fail = [this, &token](const QString &description) {
        const QString text = QStringLiteral("Erreur réseau/API : ") + SecretSet::maskWith(description, {token});
        m_page.showStatus(text);
        debug::line(lcBackend(), text);
    };

    // Held for the whole request.
    const std::shared_ptr<BackendClient> client = m_backend;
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
        m_page.showStatus(QStringLiteral("Erreur bootstrap : ") + backend::maskedErrorText(reply, token));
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
    requestRepaint();
    PreparedConnection connection;
    connection.host = textOr(luanti, "host", m_defaultLuantiHost);
    connection.port = backend::readInteger(textOr(luanti, "port", QStringLiteral("30001"))).value_or(30001);
    connection.password = textOr(luanti, "password", QString());
    SecretSet::current().add(SecretSet::Kind::GamePassword, connection.password);
    connection.playerName = textOr(luanti, "player_name", QString());
    connection.autoConnectVoice = backend::isTrue(backend::member(voice, "auto_connect_default"));
    Q_EMIT prepared(connection);
    // From now on the running session speaks with this token.
    m_sessionToken = token;
    m_page.showStatus(QStringLiteral("Connexion préparée : %1:%2. Tu peux lancer Luanti.")
                          .arg(connection.host, QString::number(connection.port)));

    try {
        co_await m_page.saveSettings();
    } catch (...) {
        // The values applied above stay; only the status tells that the save failed.
        fail(describeCurrentException());
    }
}

} // namespace twc
