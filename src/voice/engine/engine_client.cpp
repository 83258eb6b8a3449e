#include "voice/engine/engine_client.h"

#include "state/debug_console.h"
#include "state/failure.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <atomic>
#include <mutex>

#ifndef TWC_ENGINE_SDK_VERSION
#define TWC_ENGINE_SDK_VERSION "1.0.0"
#endif

namespace twc::engine {
namespace {

// The engine calls back on its own threads; this is what they may reach.
struct Receiver {
    std::mutex mutex;
    EngineClient *client = nullptr;
    std::atomic<int> logThreshold{static_cast<int>(LogLevel::Warn)};
    std::shared_ptr<EngineLibrary> library;
    // Sound arrives a hundred times a second per remote track: it never waits for the UI
    // thread, and has a lock of its own.
    std::mutex audioMutex;
    QHash<HandleId, EngineClient::AudioSink> audioSinks;
};

Receiver &receiver()
{
    static Receiver instance;
    return instance;
}

// Keeps the running engine until the application object goes away.
std::shared_ptr<EngineClient> &running()
{
    static std::shared_ptr<EngineClient> instance;
    return instance;
}

void shutdownAtExit()
{
    if (auto client = std::exchange(running(), nullptr))
        client->shutdown();
}

LogLevel thresholdFromEnvironment()
{
    const QString wanted = qEnvironmentVariable("TWC_VOICE_ENGINE_LOG").trimmed().toLower();
    if (wanted == QLatin1String("error"))
        return LogLevel::Error;
    if (wanted == QLatin1String("info"))
        return LogLevel::Info;
    if (wanted == QLatin1String("debug"))
        return LogLevel::Debug;
    if (wanted == QLatin1String("trace"))
        return LogLevel::Trace;
    return LogLevel::Warn;
}

const char *levelName(LogLevel level)
{
    switch (level) {
    case LogLevel::Error: return "erreur";
    case LogLevel::Warn: return "avertissement";
    case LogLevel::Info: return "info";
    case LogLevel::Debug: return "debug";
    case LogLevel::Trace: return "trace";
    }
    return "info";
}

QString canonical(const QString &path)
{
    const QString c = QFileInfo(path).canonicalFilePath();
    return c.isEmpty() ? QFileInfo(path).absoluteFilePath() : c;
}

} // namespace

std::shared_ptr<EngineClient> EngineClient::acquire(const QString &libraryPath)
{
    if (auto &client = running()) {
        if (canonical(client->m_library->path()) == canonical(libraryPath))
            return client;
        EngineLibrary::load(libraryPath); // a missing or broken file says so first
        throw Failure(QStringLiteral("Un autre moteur vocal est déjà chargé (%1).").arg(client->m_library->path()));
    }
    auto library = EngineLibrary::load(libraryPath);
    auto client = std::shared_ptr<EngineClient>(new EngineClient(library));
    {
        Receiver &r = receiver();
        std::lock_guard lock(r.mutex);
        r.client = client.get();
        r.library = library;
        r.logThreshold = static_cast<int>(thresholdFromEnvironment());
    }
    library->initialize(&EngineClient::onEngineEvent, true, "cpp", TWC_ENGINE_SDK_VERSION);
    static const bool postRoutineAdded = [] {
        qAddPostRoutine(shutdownAtExit);
        return true;
    }();
    Q_UNUSED(postRoutineAdded);
    running() = client;
    debug::line(lcEngine(), QStringLiteral("Moteur vocal LiveKit chargé : %1").arg(library->path()));
    return client;
}

EngineClient::EngineClient(std::shared_ptr<EngineLibrary> library)
    : m_library(std::move(library))
{
    qRegisterMetaType<twc::engine::RoomSignal>();
}

EngineClient::~EngineClient()
{
    shutdown();
}

void EngineClient::shutdown()
{
    if (m_library->disposed())
        return;
    {
        Receiver &r = receiver();
        std::lock_guard lock(r.mutex);
        if (r.client == this)
            r.client = nullptr;
    }
    markUnusable(QStringLiteral("Le moteur vocal est arrêté."));
    m_lastRoom.clear();
    m_library->dispose();
}

void EngineClient::onEngineEvent(const std::uint8_t *data, std::size_t size)
{
    Event event = decodeEvent(data, size);
    Receiver &r = receiver();
    switch (event.kind) {
    case Event::Kind::Other:
        return;
    case Event::Kind::Logs:
        for (const LogLine &line : event.logs) {
            if (static_cast<int>(line.level) <= r.logThreshold.load())
                debug::line(lcEngine(), QStringLiteral("[LiveKit %1] %2 : %3")
                                .arg(QLatin1String(levelName(line.level)), line.target, line.message));
        }
        return;
    case Event::Kind::Panic:
        debug::line(lcEngine(), QStringLiteral("[LiveKit] erreur fatale du moteur : %1").arg(event.panicMessage));
        break;
    case Event::Kind::AudioFrame: {
        {
            std::lock_guard lock(r.audioMutex);
            const auto sink = r.audioSinks.constFind(event.audio.stream);
            if (sink != r.audioSinks.cend() && event.audio.samples)
                (*sink)(event.audio);
        }
        if (r.library)
            r.library->dropHandle(event.audio.buffer);
        return;
    }
    default:
        break;
    }
    std::lock_guard lock(r.mutex);
    if (EngineClient *client = r.client) {
        QMetaObject::invokeMethod(
            client, [client, event = std::move(event)]() mutable { client->deliver(std::move(event)); },
            Qt::QueuedConnection);
    }
}

void EngineClient::setAudioSink(HandleId stream, AudioSink sink)
{
    Receiver &r = receiver();
    std::lock_guard lock(r.audioMutex);
    r.audioSinks.insert(stream, std::move(sink));
}

void EngineClient::removeAudioSink(HandleId stream)
{
    Receiver &r = receiver();
    std::lock_guard lock(r.audioMutex);
    r.audioSinks.remove(stream);
}

void EngineClient::deliver(Event event)
{
    switch (event.kind) {
    case Event::Kind::Panic:
        markUnusable(QStringLiteral("Le moteur vocal s'est arrêté sur une erreur interne (%1). La voix reste "
                                    "indisponible jusqu'au redémarrage du lanceur.")
                         .arg(event.panicMessage));
        return;
    case Event::Kind::Room:
        m_roomSignalClaimed = false;
        Q_EMIT roomSignal(event.room);
        // Objects of a room that nobody holds any more go back at once.
        if (!m_roomSignalClaimed)
            for (HandleId id : event.room.objects)
                own(id);
        return;
    default:
        break;
    }
    if (!event.isCallback())
        return;
    const auto pending = m_pending.take(event.asyncId);
    if (!pending) {
        // Nobody waits any more (its room client went away): release what it brought.
        if (event.kind == Event::Kind::ConnectDone && !event.error) {
            own(event.connected.room);
            own(event.connected.localParticipant);
            for (HandleId id : event.connected.remoteObjects)
                own(id);
        } else if (event.kind == Event::Kind::PublishDone && !event.error) {
            own(event.publication.publication);
        }
        return;
    }
    pending->result = std::move(event);
    complete(pending);
}

void EngineClient::complete(const std::shared_ptr<Pending> &pending)
{
    if (auto waiter = std::exchange(pending->waiter, {}))
        waiter.resume();
}

void EngineClient::markUnusable(const QString &description)
{
    if (!m_failure.isEmpty())
        return;
    m_failure = description;
    debug::line(lcEngine(), QStringLiteral("Voix indisponible : %1").arg(description));
    failPending(description);
    Q_EMIT failed(description);
}

void EngineClient::abandon(quint64 asyncId)
{
    const auto pending = m_pending.take(asyncId);
    if (!pending)
        return;
    pending->error = std::make_exception_ptr(Failure(QStringLiteral("Le moteur vocal n'a pas répondu.")));
    complete(pending);
}

void EngineClient::failPending(const QString &description)
{
    const auto pending = std::exchange(m_pending, {});
    for (const auto &p : pending) {
        p->error = std::make_exception_ptr(Failure(description));
        complete(p);
    }
}

Response EngineClient::request(const QByteArray &bytes)
{
    if (!m_failure.isEmpty())
        throw Failure(m_failure);
    return requestFromAudioThread(bytes);
}

Response EngineClient::requestFromAudioThread(const QByteArray &bytes) const
{
    const std::uint8_t *answer = nullptr;
    std::size_t answerSize = 0;
    const HandleId handle = m_library->request(reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                                               static_cast<std::size_t>(bytes.size()), &answer, &answerSize);
    if (handle == 0)
        throw Failure(QStringLiteral("Le moteur vocal a refusé la requête."));
    OwnedHandle owned = own(handle);
    const QByteArray copy(reinterpret_cast<const char *>(answer), static_cast<qsizetype>(answerSize));
    owned.reset();
    return decodeResponse(copy);
}

void EngineClient::keepUntilNextRoom(std::vector<OwnedHandle> objects)
{
    // The earlier room goes only once this one is held.
    std::swap(m_lastRoom, objects);
}

void EngineClient::nextRoomJoined()
{
    m_lastRoom.clear();
}

QCoro::Task<Event> EngineClient::call(quint64 asyncId, QByteArray bytes)
{
    auto pending = std::make_shared<Pending>();
    m_pending.insert(asyncId, pending);
    try {
        request(bytes);
    } catch (...) {
        m_pending.remove(asyncId);
        throw;
    }
    co_return co_await Awaiter(pending);
}

} // namespace twc::engine
