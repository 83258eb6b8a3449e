#include "backend/backend_client.h"

#include "state/debug_console.h"
#include "state/secrets.h"
#include "state/masking.h"

#include <QCoro/QCoroFuture>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <coroutine>
#include <memory>

namespace twc {

using Kind = BackendFailure::Kind;

BackendClient::BackendClient(QString baseUrl, QString extraCaFile)
    : m_baseUrl(std::move(baseUrl))
{
    if (extraCaFile.isEmpty())
        return;
    const QList<QSslCertificate> extra = QSslCertificate::fromPath(extraCaFile, QSsl::Pem);
    if (extra.isEmpty()) {
        debug::line(lcBackend(), QStringLiteral("Aucun certificat lisible dans %1 : seuls les certificats du système sont reconnus.")
                        .arg(extraCaFile));
        return;
    }
    // Setting a CA list turns off the on-demand loading of the system's roots: name them too.
    m_trustedCaCertificates = QSslConfiguration::systemCaCertificates() + extra;
}

QByteArray BackendClient::bootstrapAddress(const QString &token) const
{
    return m_baseUrl.toUtf8() + "/api/launcher_bootstrap.php?token=" + backend::encodeQueryParameter(token);
}

QByteArray BackendClient::voiceAddress(const char *path, qint64 eventId, const QString &room,
                                       const QString &playerName, const QString &token) const
{
    return m_baseUrl.toUtf8() + path + "?event_id=" + QByteArray::number(eventId)
           + "&room=" + backend::encodeComponent(room)
           + "&player_name=" + backend::encodeComponent(playerName)
           + "&token=" + backend::encodeComponent(token);
}

QByteArray BackendClient::presenceAddress(qint64 eventId, const QString &room, const QString &playerName,
                                          const QString &token) const
{
    return voiceAddress("/api/voice_presence_status.php", eventId, room, playerName, token);
}

QByteArray BackendClient::liveKitTokenAddress(qint64 eventId, const QString &room, const QString &playerName,
                                              const QString &token) const
{
    return voiceAddress("/api/livekit_token.php", eventId, room, playerName, token);
}

QCoro::Task<BackendOutcome> BackendClient::getLauncherBootstrap(QString token)
{
    co_return co_await send(bootstrapAddress(token), token, std::nullopt);
}

QCoro::Task<BackendOutcome> BackendClient::getVoicePresenceStatus(qint64 eventId, QString room,
                                                                  QString playerName, QString token)
{
    co_return co_await send(presenceAddress(eventId, room, playerName, token), token, kPresenceLimit);
}

QCoro::Task<BackendOutcome> BackendClient::getLiveKitToken(qint64 eventId, QString room, QString playerName,
                                                           QString token)
{
    co_return co_await send(liveKitTokenAddress(eventId, room, playerName, token), token, std::nullopt);
}

namespace {

// Network errors that mean the connection could not be made or broke. Every other error
// (TLS, protocol, redirects) is of the kind `other`.
bool isConnectionError(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError: // unreachable host or network
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
        return true;
    default:
        return false;
    }
}

// Errors after which the reply is not whole, whatever its status.
bool isTransportError(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::OperationCanceledError:
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError:
    case QNetworkReply::ContentReSendError:
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolFailure:
        return true;
    default:
        return isConnectionError(error);
    }
}

// QtNetwork also reports an HTTP error status (400 and up) as an error of its own, with
// the reply complete: that reply is read like any other, and its body decides.
bool isWholeReply(QNetworkReply::NetworkError error, const QVariant &status)
{
    if (error == QNetworkReply::NoError)
        return true;
    return status.isValid() && status.toInt() >= 400 && !isTransportError(error);
}

// Each request owns its manager. Once the reply is complete the manager drops its
// connection and goes; a reply still under way (a request whose task was dropped) takes it
// along when it completes.
struct RequestResources {
    QNetworkAccessManager *manager;
    QNetworkReply *reply;
    ~RequestResources()
    {
        auto retire = [manager = manager] {
            manager->clearConnectionCache();
            manager->deleteLater(); // we may be inside one of the reply's signals
        };
        if (reply->isFinished())
            retire();
        else
            QObject::connect(reply, &QNetworkReply::finished, manager, retire);
    }
};

} // namespace

namespace {

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Bodies above this are decoded, parsed and masked on a worker thread: a body of tens of
// megabytes takes seconds there, and the UI (and the presence timer) must keep running.
constexpr qsizetype kLargeBody = 64 * 1024;
// An announced length reserves at most this much ahead; a longer body grows as it comes.
constexpr qint64 kMaximumReservation = 128 * 1024 * 1024;

// Collects a reply's body as it arrives, into one buffer sized from Content-Length. Reading
// it all at the end would copy tens of megabytes on the UI thread in one go; a chunk at a
// time keeps each step short.
class BodyReader {
public:
    explicit BodyReader(QNetworkReply *reply) : m_reply(reply)
    {
        m_readyRead = QObject::connect(reply, &QNetworkReply::readyRead, reply, [this] { readAvailable(); });
    }
    BodyReader(const BodyReader &) = delete;
    BodyReader &operator=(const BodyReader &) = delete;
    // A reply dropped at its time limit goes on without us.
    ~BodyReader() { QObject::disconnect(m_readyRead); }

    // The whole body, once the reply is finished.
    QByteArray take()
    {
        readAvailable();
        return std::move(m_body);
    }

private:
    void readAvailable()
    {
        const qint64 available = m_reply->bytesAvailable();
        if (available <= 0)
            return;
        if (m_body.capacity() == 0) {
            const qint64 announced = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
            m_body.reserve(qsizetype(std::clamp(announced, available, std::max(available, kMaximumReservation))));
        }
        const qsizetype before = m_body.size();
        m_body.resize(before + qsizetype(available));
        const qint64 read = m_reply->read(m_body.data() + before, available);
        m_body.resize(before + qsizetype(std::max<qint64>(read, 0)));
    }

    QNetworkReply *m_reply;
    QMetaObject::Connection m_readyRead;
    QByteArray m_body;
};

using ReadResult = std::variant<BackendReply, QString>;

// Runs on a worker. The body arrives as the only reference to its bytes, so they and every
// intermediate copy of a large body are freed there. The result comes back through a
// pointer: the future hands out copies of its result, and copying the parsed document
// would cost the UI thread as much as a large body.
std::shared_ptr<ReadResult> readOnWorker(QByteArray contentType, QByteArray bytes, int status,
                                         QStringList secrets, QString displayUrl)
{
    auto read = std::make_shared<ReadResult>(
        backend::readReplyBody(contentType, bytes, status, secrets, displayUrl));
    bytes = QByteArray();
    return read;
}

// Decoding and parsing, in that order, before anyone looks at the status.
QCoro::Task<BackendOutcome> readReply(QByteArray contentType, QByteArray bytes, int status, QStringList secrets,
                                      QString displayUrl)
{
    ReadResult read;
    if (bytes.size() <= kLargeBody) {
        read = backend::readReplyBody(contentType, bytes, status, secrets, displayUrl);
    } else {
        // readOnWorker is pure and gets its own copies: nothing is shared with this thread.
        QFuture<std::shared_ptr<ReadResult>> reading =
            QtConcurrent::run(&readOnWorker, contentType, std::move(bytes), status, secrets, displayUrl);
        const std::shared_ptr<ReadResult> result = co_await reading;
        read = std::move(*result);
    }
    if (auto *failure = std::get_if<QString>(&read))
        co_return BackendFailure{Kind::Other, maskSecrets(*failure, secrets)};
    co_return std::get<BackendReply>(std::move(read));
}

// Awaits the reply's completion or the end of `wait` (none when negative), whichever comes
// first, and yields whether the reply is complete. A precise timer: a coarse one may fire
// up to 5 % early, and the limit is a promise to the caller.
class FinishedWithin {
public:
    FinishedWithin(QNetworkReply *reply, std::chrono::milliseconds wait) : m_reply(reply), m_wait(wait) {}
    // Moved only before it is awaited, when it holds nothing but its arguments.
    FinishedWithin(FinishedWithin &&other) noexcept : m_reply(other.m_reply), m_wait(other.m_wait) {}
    FinishedWithin &operator=(FinishedWithin &&) = delete;
    ~FinishedWithin()
    {
        QObject::disconnect(m_finished);
        if (m_timer) {
            m_timer->stop();
            m_timer->deleteLater(); // we may be inside its timeout signal
        }
    }

    bool await_ready() const noexcept { return m_reply->isFinished(); }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        m_finished = QObject::connect(m_reply, &QNetworkReply::finished, m_reply, [this, waiting] { settle(waiting); });
        if (m_wait.count() >= 0) {
            m_timer = new QTimer;
            m_timer->setTimerType(Qt::PreciseTimer);
            m_timer->setSingleShot(true);
            QObject::connect(m_timer, &QTimer::timeout, m_timer, [this, waiting] { settle(waiting); });
            m_timer->start(m_wait);
        }
    }
    bool await_resume() const noexcept { return m_reply->isFinished(); }

private:
    void settle(std::coroutine_handle<> waiting)
    {
        QObject::disconnect(m_finished);
        if (m_timer)
            m_timer->stop();
        waiting.resume();
    }

    QNetworkReply *m_reply;
    std::chrono::milliseconds m_wait;
    QMetaObject::Connection m_finished;
    QTimer *m_timer = nullptr;
};

} // namespace

QCoro::Task<BackendOutcome> BackendClient::send(QByteArray address, QString token,
                                                std::optional<std::chrono::milliseconds> limit) const
{
    using std::chrono::milliseconds;
    SecretSet::current().add(SecretSet::Kind::EventToken, token);
    const QStringList secrets = backend::tokenForms(token);
    const QString displayUrl = backend::maskedUrl(QString::fromUtf8(address));
    auto failure = [&secrets](Kind kind, const QString &description) -> BackendOutcome {
        return BackendFailure{kind, maskSecrets(description, secrets)};
    };
    auto timedOut = [&] {
        return failure(Kind::Timeout, QStringLiteral("No complete reply within %1 seconds").arg(limit->count() / 1000));
    };

    // The address is already encoded byte for byte; QUrl must not encode it again.
    QUrl url = QUrl::fromEncoded(address, QUrl::StrictMode);
    if (!url.isValid())
        co_return failure(Kind::Other, url.errorString());

    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    if (!m_trustedCaCertificates.isEmpty())
        tls.setCaCertificates(m_trustedCaCertificates);

    QElapsedTimer clock;
    clock.start();
    // Redirects are followed here rather than inside QtNetwork, so that every hop gets a
    // connection of its own (QtNetwork 6.4 may send a request twice when it follows a
    // redirect on a kept-alive connection).
    for (int redirects = 0;; ++redirects) {
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setTransferTimeout(0); // only the presence limit below, on the complete reply
        if (!m_trustedCaCertificates.isEmpty())
            request.setSslConfiguration(tls);

        milliseconds wait(-1);
        if (limit) {
            wait = *limit - milliseconds(clock.elapsed());
            if (wait <= milliseconds(0))
                co_return timedOut();
        }
        auto *manager = new QNetworkAccessManager;
        RequestResources resources{manager, manager->get(request)};
        QNetworkReply *reply = resources.reply;
        BodyReader body(reply);
        if (!co_await FinishedWithin(reply, wait)) {
            // Cancelled, not left to finish: a backend that never answers would otherwise
            // hold one more connection every 2 seconds for the whole evening.
            reply->abort();
            co_return timedOut();
        }

        const QNetworkReply::NetworkError error = reply->error();
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!isWholeReply(error, status))
            co_return failure(isConnectionError(error) ? Kind::Connection : Kind::Other, reply->errorString());
        if (!status.isValid())
            co_return failure(Kind::Other, QStringLiteral("The reply carries no HTTP status"));

        if (!isRedirect(status.toInt()) || !reply->hasRawHeader("Location")) {
            QByteArray contentType = reply->rawHeader("Content-Type");
            QByteArray bytes = body.take();
            BackendOutcome outcome =
                co_await readReply(std::move(contentType), std::move(bytes), status.toInt(), secrets, displayUrl);
            co_return std::move(outcome);
        }

        if (redirects == kMaximumRedirects)
            co_return failure(Kind::Other, QStringLiteral("Too many redirects (more than %1)").arg(kMaximumRedirects));
        const QUrl next = url.resolved(QUrl::fromEncoded(reply->rawHeader("Location"), QUrl::TolerantMode));
        // The token travels in the address: never from HTTPS to anything less.
        const bool downgrade = url.scheme() == u"https" && next.scheme() != u"https";
        if (!next.isValid() || downgrade || (next.scheme() != u"https" && next.scheme() != u"http"))
            co_return failure(Kind::Other, QStringLiteral("Insecure or invalid redirect to %1")
                                               .arg(next.toString(QUrl::RemoveUserInfo)));
        url = next;
    }
}

} // namespace twc
