#pragma once

// The launcher's only contact with the event backend: three HTTPS GET requests, each
// answered with a JSON object.
//
// Each request gets a network access manager of its own, so it opens its own connection
// and closes it once the reply is complete; the client keeps no state between requests
// and several may run at once. Everything runs on the UI thread but the reading of a large
// body, which a worker decodes, parses and masks.

#include "backend/reply_reading.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QSslCertificate>
#include <QString>

#include <chrono>
#include <optional>
#include <variant>

namespace twc {

struct BackendFailure {
    enum class Kind {
        Timeout,    // the presence request's time limit passed before the reply was complete
        Connection, // the connection could not be made or broke (lookup, refusal, reset, unreachable)
        Other,      // TLS, HTTP protocol, too many redirects, bad charset, not JSON, not an object
    };
    Kind kind;
    QString description; // the platform's text, with the token masked
};

using BackendOutcome = std::variant<BackendReply, BackendFailure>;

class BackendClient {
public:
    // `baseUrl` is the HTTPS origin without a trailing slash. `extraCaFile` names a PEM file of
    // certificates trusted besides the system's; test and demo builds pass their own CA,
    // a release passes nothing. Certificate checks stay on either way.
    explicit BackendClient(QString baseUrl, QString extraCaFile = {});

    QCoro::Task<BackendOutcome> getLauncherBootstrap(QString token);
    // Limited to 8 seconds for the complete reply; past it the request is cancelled.
    QCoro::Task<BackendOutcome> getVoicePresenceStatus(qint64 eventId, QString room, QString playerName,
                                                       QString token);
    QCoro::Task<BackendOutcome> getLiveKitToken(qint64 eventId, QString room, QString playerName,
                                                QString token);

    static constexpr std::chrono::milliseconds kPresenceLimit{8000};
    static constexpr int kMaximumRedirects = 5;

    // The request addresses, byte for byte as they are sent.
    QByteArray bootstrapAddress(const QString &token) const;
    QByteArray presenceAddress(qint64 eventId, const QString &room, const QString &playerName,
                               const QString &token) const;
    QByteArray liveKitTokenAddress(qint64 eventId, const QString &room, const QString &playerName,
                                   const QString &token) const;

private:
    QCoro::Task<BackendOutcome> send(QByteArray address, QString token,
                                     std::optional<std::chrono::milliseconds> limit) const;
    QByteArray voiceAddress(const char *path, qint64 eventId, const QString &room,
                            const QString &playerName, const QString &token) const;

    QString m_baseUrl;
    // Empty for a release: the platform's defaults. Otherwise the system's roots plus the extra CA.
    QList<QSslCertificate> m_trustedCaCertificates;
};

} // namespace twc
