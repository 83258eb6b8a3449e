#pragma once

// The process's one connection to the LiveKit engine. Lives on the UI thread.
//
// Requests go out synchronously; results that come later arrive as events on the
// engine's own threads, are decoded there and handed to the UI thread with one queued
// call. A result is matched to its request by the async id that we choose and register
// before the request is sent. Engine log records go to the debug console from the
// engine's threads (the console is thread-safe). After an engine panic every call fails
// with a description that says so; the rest of the launcher keeps working.

#include "voice/engine/engine_library.h"
#include "voice/engine/engine_messages.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

namespace twc::engine {

class EngineClient : public QObject {
    Q_OBJECT
public:
    // The running engine, started from the file at libraryPath on first use (it can be
    // initialised once per process). Throws twc::Failure when the file cannot be loaded,
    // or when an engine from another file already runs. Must be called on the UI thread,
    // after the application object exists: the engine is disposed when it goes away.
    static std::shared_ptr<EngineClient> acquire(const QString &libraryPath);

    ~EngineClient() override;

    // Sends one request and returns its immediate answer. Throws twc::Failure when voice
    // is unusable or the answer cannot be read.
    Response request(const QByteArray &bytes);
    // The same from an audio thread: no failure check (the caller stops before shutdown).
    // Throws twc::Failure when the engine refuses the request.
    Response requestFromAudioThread(const QByteArray &bytes) const;

    // A fresh id for a request answered by a later event.
    quint64 newAsyncId() { return ++m_lastAsyncId; }

    // Sends a request that carries asyncId and completes with the event that answers it.
    // Throws twc::Failure when sending fails, or when the engine stops or fails first.
    QCoro::Task<Event> call(quint64 asyncId, QByteArray bytes);
    // Gives up waiting on that call: it ends at once with a twc::Failure, and the engine's
    // answer, should it come later, is dropped. Nothing happens for an answered call.
    void abandon(quint64 asyncId);

    // Takes ownership of an engine handle.
    OwnedHandle own(HandleId id) const { return OwnedHandle(m_library, id); }

    // Empty while the engine works; otherwise why voice is unusable.
    QString failure() const { return m_failure; }

    // Stops the engine: pending calls fail, the engine is disposed. Idempotent; also runs
    // when the application object is destroyed.
    void shutdown();

    // The engine ends its audio with its last room and then sets both audio devices back to
    // the system's defaults when the next room starts it again, at a moment when remote
    // audio may already play and the device can no longer change. So the objects of the
    // room left last are kept until another room has joined: the audio carries on from one
    // room to the next with the devices chosen.
    void keepUntilNextRoom(std::vector<OwnedHandle> objects);
    void nextRoomJoined();

    // Where the frames of one audio stream go, called on the engine's own threads; the frame's
    // samples are valid for the call only. Removing a sink returns once no frame is being
    // handed to it; frames of a stream without a sink are dropped.
    using AudioSink = std::function<void(const AudioFrame &frame)>;
    static void setAudioSink(HandleId stream, AudioSink sink);
    static void removeAudioSink(HandleId stream);

    // Called by the receiver of roomSignal that keeps the objects it carries; unclaimed
    // objects are given back when the signal returns.
    void claimRoomSignal() { m_roomSignalClaimed = true; }

Q_SIGNALS:
    void roomSignal(const twc::engine::RoomSignal &signal);
    // The engine is unusable from now on (panic or shutdown).
    void failed(const QString &description);

private:
    struct Pending {
        std::optional<Event> result;
        std::exception_ptr error;
        std::coroutine_handle<> waiter;
    };
    // Not an aggregate: g++ 12 destroys a brace-initialised temporary of a co_await
    // operand twice (GCC bug 101367), dropping the pending call's last reference.
    struct Awaiter {
        explicit Awaiter(std::shared_ptr<Pending> p) : pending(std::move(p)) {}
        std::shared_ptr<Pending> pending;
        bool await_ready() const noexcept { return pending->result || pending->error; }
        void await_suspend(std::coroutine_handle<> h) noexcept { pending->waiter = h; }
        Event await_resume()
        {
            if (pending->error)
                std::rethrow_exception(pending->error);
            return std::move(*pending->result);
        }
    };

    explicit EngineClient(std::shared_ptr<EngineLibrary> library);
    static void onEngineEvent(const std::uint8_t *data, std::size_t size);
    void deliver(Event event);
    void markUnusable(const QString &description);
    void failPending(const QString &description);
    static void complete(const std::shared_ptr<Pending> &pending);

    std::shared_ptr<EngineLibrary> m_library;
    QHash<quint64, std::shared_ptr<Pending>> m_pending;
    quint64 m_lastAsyncId = 0;
    QString m_failure;
    bool m_roomSignalClaimed = false;
    std::vector<OwnedHandle> m_lastRoom;
};

} // namespace twc::engine

Q_DECLARE_METATYPE(twc::engine::RoomSignal)
