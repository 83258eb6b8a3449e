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
// Threading: UI thread only. The first read runs on a worker thread; nothing else does.

#include "state/platform.h"

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>

namespace twc {

// The settings keys. The type is part of the key: texts, except one flag and one number.
namespace settings_keys {
inline const QString token = QStringLiteral("token");                     // text, secret
inline const QString playerName = QStringLiteral("player_name");          // text
inline const QString luantiPassword = QStringLiteral("luanti_password");  // text, secret
inline const QString luantiPath = QStringLiteral("luanti_path");          // text
inline const QString autoConnectVoice = QStringLiteral("auto_connect_voice"); // flag
inline const QString luantiHost = QStringLiteral("luanti_host");          // text
inline const QString luantiPort = QStringLiteral("luanti_port");          // text
inline const QString audioInputDeviceId = QStringLiteral("audio_input_device_id");   // text
inline const QString audioOutputDeviceId = QStringLiteral("audio_output_device_id"); // text
inline const QString outputVolume = QStringLiteral("output_volume"); // number, 0..1

// The keys whose values go to the credential store instead of the file.
bool isSecret(const QString &key);
} // namespace settings_keys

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

    QString filePath() const;
    bool isObtained() const { return m_obtained; }

private:
    struct ReadOutcome;
    // Runs on a worker thread: touches nothing but its argument.
    static std::shared_ptr<const ReadOutcome> readFile(const QString &filePath);

    bool hasMember(const QString &key) const;
    void setMember(const QString &key, nlohmann::ordered_json value);
    void writeFile();
    QCoro::Task<std::optional<QString>> readSecret(QString key);
    QCoro::Task<> writeSecret(QString key, QString value);

    QString m_filePath;
    std::shared_ptr<CredentialStore> m_credentials;
    nlohmann::ordered_json m_document = nlohmann::ordered_json::object();
    bool m_obtained = false;
    int m_readAttempt = 0;
    // The first read while it runs; every concurrent first user awaits this same one.
    std::optional<QFuture<std::shared_ptr<const ReadOutcome>>> m_pendingRead;
};

} // namespace twc
