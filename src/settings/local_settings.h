#pragma once

// The per-user settings that survive a restart: one JSON object in a file, plus the two
// secrets, which live in the operating system's credential store.
//
// File form: one compact UTF-8 object. Our members are named kSettingsPrefix + key; members
// without the prefix belong to someone else and are kept as they are. Member order is kept
// and a key written for the first time is appended.
//
// Lifetime: the file is read once per run, at the first use (concurrent first users share
// that read); every read is then answered from the in-memory copy and every write rewrites
// the whole file from it, atomically.
//
// Writes run one at a time, in the order they were asked for: two quick saves that each
// wait on the credential store never finish out of order, so the later values stay.
//
// Threading: UI thread only. The first read runs on a worker thread; nothing else does.

#include "settings/settings_schema.h"
#include "state/platform.h"

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QByteArray>
#include <QHash>
#include <QVariant>
#include <QString>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>

namespace twc {

// Prefix of our member names in the settings file, and the file's name.
inline const QString kSettingsPrefix = QStringLiteral("tarnwick.");
inline const QString kSettingsFileName = QStringLiteral("settings.json");

// The file's content as a JSON object. Empty or blank content and a value that is not an
// object give an empty object; content that is not UTF-8 or not JSON throws twc::Failure,
// whose text names filePath and never quotes the content.
nlohmann::ordered_json parseSettingsFile(const QByteArray &bytes, const QString &filePath);
// Compact UTF-8, non-ASCII written as is.
QByteArray serializeSettingsFile(const nlohmann::ordered_json &document);

class LocalSettings {
public:
    LocalSettings(QString filePath, std::shared_ptr<CredentialStore> credentials);
    ~LocalSettings();
    LocalSettings(const LocalSettings &) = delete;
    LocalSettings &operator=(const LocalSettings &) = delete;

    // The platform location (see settings_location.h); its folders are created on the
    // first write, not here.
    static QString defaultFilePath();

    // Reads the file once. Throws twc::Failure when it exists but is not UTF-8 text holding
    // valid JSON; the store then stays unread and the next use reads the file again.
    QCoro::Task<> obtain();

    // Each of these obtains the store first and throws as obtain() does.
    // A value of another type than asked for under the key throws twc::Failure.
    // Secret keys go through the credential store; a copy of a secret still found in the
    // file is moved into the store (or dropped when the store already has the key).
    QCoro::Task<std::optional<QString>> readText(QString key);
    QCoro::Task<std::optional<bool>> readFlag(QString key);
    // Integers and reals alike.
    QCoro::Task<std::optional<double>> readNumber(QString key);

    // Change the copy, then rewrite the file. A file that cannot be written only costs a
    // line on the debug console: the caller is never told. A secret key goes to the
    // credential store; when the store refuses it, the value is not saved anywhere.
    QCoro::Task<> writeText(QString key, QString value);
    QCoro::Task<> writeFlag(QString key, bool value);
    QCoro::Task<> writeNumber(QString key, double value);

    // Deletes our member of that key from the copy and rewrites the file.
    QCoro::Task<> remove(QString key);

    // Every key of the schema that holds a value of its type (secrets from the credential
    // store). A member of the wrong type counts as absent, with a line on the console, so
    // one hand-edited value never hides the others.
    using Values = QHash<QString, QVariant>;
    QCoro::Task<Values> readAll();
    // Writes the values given (keys of the schema) in one go: the file is rewritten once,
    // and only when a member changed; a secret goes to the credential store only when it
    // differs from what the store is known to hold.
    QCoro::Task<> writeAll(QList<std::pair<QString, QVariant>> values);

    // True once per run, the first time the credential store refused a secret.
    bool takeStoreRefusal();
    // How many times the file was written, and secrets sent to the credential store.
    int fileWrites() const { return m_fileWrites; }
    int storeWrites() const { return m_storeWrites; }

    QString filePath() const;
    bool isObtained() const { return m_obtained; }

private:
    struct ReadOutcome;
    // Runs on a worker thread: touches nothing but its argument.
    static std::shared_ptr<const ReadOutcome> readFile(const QString &filePath);

    // Held by one write while it runs; the next write waits for it to go.
    class WriteTurn;
    QCoro::Task<WriteTurn> takeWriteTurn();

    bool hasMember(const QString &key) const;
    void setMember(const QString &key, nlohmann::ordered_json value);
    // Drops our member of that key and rewrites the file, inside the turn of the caller.
    void dropMember(const QString &key);
    void writeFile();
    QCoro::Task<std::optional<QString>> readSecret(QString key);
    QCoro::Task<> writeSecret(QString key, QString value);
    // The member under key if it has the schema's type; nullopt (and a console line) if not.
    std::optional<QVariant> typedMember(const settings_keys::KeySpec &key) const;

    QString m_filePath;
    std::shared_ptr<CredentialStore> m_credentials;
    nlohmann::ordered_json m_document = nlohmann::ordered_json::object();
    bool m_obtained = false;
    // What the credential store is known to hold, per key, since it was last read or written.
    QHash<QString, QString> m_knownSecrets;
    bool m_storeRefused = false;
    bool m_storeRefusalTaken = false;
    int m_fileWrites = 0;
    int m_storeWrites = 0;
    int m_readAttempt = 0;
    // The first read while it runs; every concurrent first user awaits this same one.
    std::optional<QFuture<std::shared_ptr<const ReadOutcome>>> m_pendingRead;
    // Ends when the last write asked for has ended.
    std::optional<QFuture<void>> m_lastWrite;
};

// The text saved under key in values of readAll, or nothing when none was.
std::optional<QString> savedText(const LocalSettings::Values &values, const QString &key);

} // namespace twc
