#include "settings/local_settings.h"

#include "settings/settings_location.h"
#include "state/debug_console.h"
#include "state/secrets.h"
#include "state/failure.h"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStringDecoder>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

namespace twc {

using Json = nlohmann::ordered_json;

// The failure description never quotes the content, which may hold a leftover secret.
Json parseSettingsFile(const QByteArray &bytes, const QString &filePath)
{
    if (bytes.trimmed().isEmpty())
        return Json::object();
    QStringDecoder decoder(QStringDecoder::Utf8);
    // Decoding is lazy: the result has to be taken for the error to be known.
    const QString text = decoder.decode(bytes);
    Q_UNUSED(text);
    if (decoder.hasError())
        throw Failure(QStringLiteral("%1 : ce n'est pas du texte UTF-8 valide").arg(filePath));
    // Writing the file back recurses once per level: refuse what would overflow the stack.
    struct TooDeeplyNested {};
    constexpr int maximumNesting = 512;
    const auto rejectDeepNesting = [](int depth, Json::parse_event_t, Json &) {
        if (depth > maximumNesting)
            throw TooDeeplyNested{};
        return true;
    };
    Json document;
    try {
        document = Json::parse(bytes.cbegin(), bytes.cend(), rejectDeepNesting);
    } catch (const TooDeeplyNested &) {
        throw Failure(QStringLiteral("%1 : JSON invalide (plus de %2 niveaux imbriqués)").arg(filePath).arg(maximumNesting));
    } catch (const Json::parse_error &error) {
        // The parser quotes what it last read, which may be part of a leftover secret.
        QString reason = QString::fromUtf8(error.what());
        if (const qsizetype quote = reason.indexOf(QStringLiteral("; last read")); quote >= 0)
            reason.truncate(quote);
        if (const qsizetype tag = reason.indexOf(u']'); reason.startsWith(u'[') && tag >= 0)
            reason = reason.mid(tag + 1).trimmed();
        throw Failure(QStringLiteral("%1 : JSON invalide (%2)").arg(filePath, reason));
    } catch (const Json::out_of_range &) {
        // A number beyond a double's range, such as 1e999: its text is content, so it is not quoted.
        throw Failure(QStringLiteral("%1 : JSON invalide (nombre hors limites)").arg(filePath));
    }
    if (!document.is_object())
        return Json::object();
    return document;
}

QByteArray serializeSettingsFile(const Json &document)
{
    const std::string text = document.dump(-1, ' ', false, Json::error_handler_t::replace);
    return QByteArray(text.data(), qsizetype(text.size()));
}

struct LocalSettings::ReadOutcome {
    Json document;
    QString failure; // empty on success
};

namespace {

std::string memberName(const QString &key)
{
    return (kSettingsPrefix + key).toStdString();
}

// Objects cross into the rest of the program as Qt's JSON; through the text form, which
// both sides read and write exactly.
QJsonObject toQt(const Json &object)
{
    const std::string text = object.dump(-1, ' ', false, Json::error_handler_t::replace);
    return QJsonDocument::fromJson(QByteArray(text.data(), qsizetype(text.size()))).object();
}

Json fromQt(const QJsonObject &object)
{
    const QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return Json::parse(text.cbegin(), text.cend());
}

Failure wrongType(const QString &key, const char *expected)
{
    return Failure(QStringLiteral("Le réglage « %1 » n'est pas %2").arg(key, QString::fromUtf8(expected)));
}

} // namespace

std::shared_ptr<const LocalSettings::ReadOutcome> LocalSettings::readFile(const QString &filePath)
{
    auto outcome = std::make_shared<ReadOutcome>();
    try {
        QFile file(filePath);
        if (!file.exists()) {
            outcome->document = Json::object();
            return outcome;
        }
        if (!file.open(QIODevice::ReadOnly))
            throw Failure(QStringLiteral("%1 : %2").arg(filePath, file.errorString()));
        const QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError)
            throw Failure(QStringLiteral("%1 : %2").arg(filePath, file.errorString()));
        outcome->document = parseSettingsFile(bytes, filePath);
    } catch (...) {
        outcome->failure = describeCurrentException();
        if (outcome->failure.isEmpty())
            outcome->failure = QStringLiteral("%1 : lecture impossible").arg(filePath);
    }
    return outcome;
}

LocalSettings::LocalSettings(QString filePath, std::shared_ptr<CredentialStore> credentials)
    : m_filePath(std::move(filePath))
    , m_credentials(std::move(credentials))
{
}

LocalSettings::~LocalSettings() = default;

QString LocalSettings::defaultFilePath()
{
    const QString executable = QCoreApplication::instance() ? QCoreApplication::applicationFilePath()
                                                            : QString();
    const QString executableBaseName = QFileInfo(executable).completeBaseName();
#ifdef Q_OS_WIN
    const auto names = settings_location::executableVersionNames(executable);
    return settings_location::settingsFilePath(settings_location::roamingAppDataFolder(),
                                               names.company, names.product, executableBaseName);
#else
    return settings_location::settingsFilePath(
        settings_location::xdgConfigFolder(qEnvironmentVariable("XDG_CONFIG_HOME"), QDir::homePath()),
        QStringLiteral(TWC_COMPANY_NAME), QStringLiteral(TWC_PRODUCT_NAME), executableBaseName);
#endif
}

QString LocalSettings::filePath() const
{
    return m_filePath;
}

QCoro::Task<> LocalSettings::obtain()
{
    if (m_obtained)
        co_return;
    if (!m_pendingRead) {
        ++m_readAttempt;
        m_pendingRead = QtConcurrent::run(&LocalSettings::readFile, m_filePath);
    }
    const int attempt = m_readAttempt;
    const QFuture<std::shared_ptr<const ReadOutcome>> pending = *m_pendingRead;
    const std::shared_ptr<const ReadOutcome> outcome = co_await pending;

    // Whoever resumes first settles the read for everyone who shared it.
    if (m_obtained)
        co_return;
    if (attempt == m_readAttempt)
        m_pendingRead.reset();
    if (!outcome->failure.isEmpty())
        throw Failure(outcome->failure);
    m_document = outcome->document;
    m_obtained = true;
}

class LocalSettings::WriteTurn {
public:
    explicit WriteTurn(std::shared_ptr<QPromise<void>> done) : m_done(std::move(done)) {}
    WriteTurn(WriteTurn &&) noexcept = default;
    WriteTurn &operator=(WriteTurn &&) noexcept = default;
    ~WriteTurn()
    {
        if (m_done)
            m_done->finish();
    }

private:
    std::shared_ptr<QPromise<void>> m_done;
};

QCoro::Task<LocalSettings::WriteTurn> LocalSettings::takeWriteTurn()
{
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    const std::optional<QFuture<void>> before = std::exchange(m_lastWrite, done->future());
    if (before && !before->isFinished())
        co_await *before;
    co_return WriteTurn(std::move(done));
}

bool LocalSettings::hasMember(const QString &key) const
{
    return m_document.contains(memberName(key));
}

void LocalSettings::setMember(const QString &key, Json value)
{
    // An existing member keeps its place; a new one is appended.
    m_document[memberName(key)] = std::move(value);
}

void LocalSettings::dropMember(const QString &key)
{
    m_document.erase(memberName(key));
    writeFile();
}

void LocalSettings::writeFile()
{
    const QByteArray bytes = serializeSettingsFile(m_document);
    QString failure;
    const QString folder = QFileInfo(m_filePath).absolutePath();
    if (!QDir().mkpath(folder)) {
        failure = QStringLiteral("dossier %1 impossible à créer").arg(folder);
    } else {
        // Written beside the file and renamed over it, so that a crash or a kill in the
        // middle never leaves anything but the old or the new complete object.
        QSaveFile file(m_filePath);
        if (!file.open(QIODevice::WriteOnly)) {
            failure = file.errorString();
        } else {
#ifndef Q_OS_WIN
            // The file names the user's devices and game login: theirs alone to read.
            file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
#endif
            file.write(bytes);
            if (!file.commit())
                failure = file.errorString();
        }
    }
    ++m_fileWrites;
    if (!failure.isEmpty())
        debug::line(lcSettings(), QStringLiteral("Réglages non enregistrés dans %1 : %2").arg(m_filePath, failure));
}

std::optional<QVariant> LocalSettings::typedMember(const settings_keys::KeySpec &key) const
{
    using settings_keys::Type;
    const auto found = m_document.find(memberName(key.name));
    if (found == m_document.end())
        return std::nullopt;
    switch (key.type) {
    case Type::Text:
        if (found->is_string())
            return QVariant(QString::fromStdString(found->get<std::string>()));
        break;
    case Type::Flag:
        if (found->is_boolean())
            return QVariant(found->get<bool>());
        break;
    case Type::Number:
        if (found->is_number() && std::isfinite(found->get<double>()))
            return QVariant(found->get<double>());
        break;
    case Type::Object:
        if (found->is_object())
            return QVariant(toQt(*found));
        break;
    }
    debug::line(lcSettings(), QStringLiteral("Réglage « %1 » ignoré : type inattendu (%2)")
                    .arg(key.name, QString::fromUtf8(found->type_name())));
    return std::nullopt;
}

QCoro::Task<LocalSettings::Values> LocalSettings::readAll()
{
    co_await obtain();
    Values values;
    for (const settings_keys::KeySpec &key : settings_keys::all()) {
        if (key.store == settings_keys::Store::CredentialStore) {
            if (const std::optional<QString> secret = co_await readSecret(key.name))
                values.insert(key.name, *secret);
            continue;
        }
        if (const std::optional<QVariant> value = typedMember(key))
            values.insert(key.name, *value);
    }
    co_return values;
}

QCoro::Task<> LocalSettings::writeAll(QList<std::pair<QString, QVariant>> values)
{
    const WriteTurn turn = co_await takeWriteTurn();
    co_await obtain();
    const Json before = m_document;
    for (const auto &[name, value] : values) {
        const settings_keys::KeySpec *key = settings_keys::find(name);
        if (!key)
            throw Failure(QStringLiteral("Réglage inconnu : %1").arg(name));
        if (key->store == settings_keys::Store::CredentialStore) {
            const QString secret = value.toString();
            const auto known = m_knownSecrets.constFind(name);
            if (known == m_knownSecrets.cend() || *known != secret || hasMember(name))
                co_await writeSecret(name, secret);
            continue;
        }
        switch (key->type) {
        case settings_keys::Type::Text:
            setMember(name, value.toString().toStdString());
            break;
        case settings_keys::Type::Flag:
            setMember(name, value.toBool());
            break;
        case settings_keys::Type::Number:
            setMember(name, value.toDouble());
            break;
        case settings_keys::Type::Object:
            setMember(name, fromQt(value.toJsonObject()));
            break;
        }
    }
    if (m_document != before)
        writeFile();
}

bool LocalSettings::takeStoreRefusal()
{
    if (!m_storeRefused || m_storeRefusalTaken)
        return false;
    m_storeRefusalTaken = true;
    return true;
}

QCoro::Task<std::optional<QString>> LocalSettings::readText(QString key)
{
    co_await obtain();
    if (settings_keys::isSecret(key))
        co_return co_await readSecret(key);
    const auto found = m_document.find(memberName(key));
    if (found == m_document.end())
        co_return std::nullopt;
    if (!found->is_string())
        throw wrongType(key, "un texte");
    co_return QString::fromStdString(found->get<std::string>());
}

QCoro::Task<std::optional<bool>> LocalSettings::readFlag(QString key)
{
    co_await obtain();
    if (settings_keys::isSecret(key))
        throw wrongType(key, "un booléen");
    const auto found = m_document.find(memberName(key));
    if (found == m_document.end())
        co_return std::nullopt;
    if (!found->is_boolean())
        throw wrongType(key, "un booléen");
    co_return found->get<bool>();
}

QCoro::Task<std::optional<double>> LocalSettings::readNumber(QString key)
{
    co_await obtain();
    if (settings_keys::isSecret(key))
        throw wrongType(key, "un nombre");
    const auto found = m_document.find(memberName(key));
    if (found == m_document.end())
        co_return std::nullopt;
    if (!found->is_number())
        throw wrongType(key, "un nombre");
    co_return found->get<double>();
}

QCoro::Task<> LocalSettings::writeText(QString key, QString value)
{
    const WriteTurn turn = co_await takeWriteTurn();
    co_await obtain();
    if (settings_keys::isSecret(key)) {
        co_await writeSecret(key, value);
        co_return;
    }
    setMember(key, value.toStdString());
    writeFile();
}

QCoro::Task<> LocalSettings::writeFlag(QString key, bool value)
{
    const WriteTurn turn = co_await takeWriteTurn();
    co_await obtain();
    if (settings_keys::isSecret(key))
        throw wrongType(key, "un booléen");
    setMember(key, value);
    writeFile();
}

QCoro::Task<> LocalSettings::writeNumber(QString key, double value)
{
    const WriteTurn turn = co_await takeWriteTurn();
    co_await obtain();
    if (settings_keys::isSecret(key) || !std::isfinite(value))
        throw wrongType(key, "un nombre");
    setMember(key, value);
    writeFile();
}

QCoro::Task<> LocalSettings::remove(QString key)
{
    const WriteTurn turn = co_await takeWriteTurn();
    co_await obtain();
    dropMember(key);
}

namespace {

void rememberSecret(const QString &key, const QString &secret)
{
    const bool eventToken = key == settings_keys::token || key == settings_keys::sessionToken;
    SecretSet::current().add(eventToken ? SecretSet::Kind::EventToken : SecretSet::Kind::GamePassword, secret);
}

QCoro::Task<std::optional<QString>> readFromStore(std::shared_ptr<CredentialStore> store, QString key)
{
    if (!store)
        throw Failure(QStringLiteral("aucun magasin d'identifiants"));
    co_return co_await store->read(key);
}

QCoro::Task<> writeToStore(std::shared_ptr<CredentialStore> store, QString key, QString secret)
{
    if (!store)
        throw Failure(QStringLiteral("aucun magasin d'identifiants"));
    co_await store->write(key, secret);
}

} // namespace

QCoro::Task<std::optional<QString>> LocalSettings::readSecret(QString key)
{
    std::optional<QString> stored;
    try {
        stored = co_await readFromStore(m_credentials, key);
    } catch (...) {
        // An unreadable store counts as empty, and a copy left in the file stays put.
        debug::line(lcSettings(), QStringLiteral("Magasin d'identifiants illisible (%1) : %2")
                        .arg(key, describeCurrentException()));
        co_return std::nullopt;
    }
    m_knownSecrets.insert(key, stored.value_or(QString()));
    if (stored) {
        rememberSecret(key, *stored);
        if (hasMember(key))
            dropMember(key);
        co_return stored;
    }

    // A copy of the secret from an older save: move it into the store.
    const auto found = m_document.find(memberName(key));
    if (found == m_document.end() || !found->is_string())
        co_return std::nullopt;
    const QString leftover = QString::fromStdString(found->get<std::string>());
    rememberSecret(key, leftover);
    try {
        co_await writeToStore(m_credentials, key, leftover);
    } catch (...) {
        debug::line(lcSettings(), QStringLiteral("Magasin d'identifiants non modifiable (%1) : %2")
                        .arg(key, describeCurrentException()));
        co_return leftover;
    }
    if (hasMember(key))
        dropMember(key);
    co_return leftover;
}

QCoro::Task<> LocalSettings::writeSecret(QString key, QString value)
{
    rememberSecret(key, value);
    ++m_storeWrites;
    try {
        co_await writeToStore(m_credentials, key, value);
    } catch (...) {
        debug::line(lcSettings(), QStringLiteral("Magasin d'identifiants non modifiable (%1) : %2")
                        .arg(key, describeCurrentException()));
        m_storeRefused = true;
        m_knownSecrets.remove(key);
        co_return;
    }
    m_knownSecrets.insert(key, value);
    if (hasMember(key))
        dropMember(key);
}

std::optional<QString> savedText(const LocalSettings::Values &values, const QString &key)
{
    const auto found = values.constFind(key);
    return found == values.cend() ? std::nullopt : std::optional<QString>(found->toString());
}

} // namespace twc
