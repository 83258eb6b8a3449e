#include "voice/platform/pulse/connection.h"

#include "state/failure.h"

#include <pulse/pulseaudio.h>

#include <QElapsedTimer>

#include <algorithm>

namespace twc::pulse {
namespace {

// A server that accepted the connection but does not answer (one shutting down) is
// given up on after this, rather than holding the caller.
constexpr int kAnswerTimeoutMs = 5000;

QString describe(pa_context *context)
{
    return QString::fromUtf8(pa_strerror(pa_context_errno(context)));
}

} // namespace

Connection::Connection(const char *clientName, const char *threadName)
{
    m_loop = pa_threaded_mainloop_new();
    if (m_loop) {
        pa_threaded_mainloop_set_name(m_loop, threadName);
        m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), clientName);
    }
    if (!m_context) {
        close();
        throw AudioUnavailable(QStringLiteral("client du serveur de son non créé"));
    }
    pa_context_set_state_callback(m_context, &Connection::onState, this);
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0
        || pa_threaded_mainloop_start(m_loop) < 0) {
        const QString why = error();
        close();
        throw AudioUnavailable(why);
    }
    bool ready = false;
    {
        Lock lock(*this);
        waitUntil(
            [this] {
                const pa_context_state_t state = pa_context_get_state(m_context);
                return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
            },
            kAnswerTimeoutMs);
        ready = pa_context_get_state(m_context) == PA_CONTEXT_READY;
    }
    if (!ready) {
        const QString why = error();
        close();
        throw AudioUnavailable(why);
    }
}

Connection::~Connection()
{
    close();
}

void Connection::close()
{
    if (m_loop && m_context) {
        Lock lock(*this);
        m_lost = {};
    }
    if (m_loop)
        pa_threaded_mainloop_stop(m_loop);
    if (m_context) {
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        m_context = nullptr;
    }
    if (m_loop) {
        pa_threaded_mainloop_free(m_loop);
        m_loop = nullptr;
    }
}

QString Connection::error() const
{
    return m_context ? describe(m_context) : QString();
}

Connection::Lock::Lock(const Connection &connection)
    : m_loop(connection.m_loop)
{
    pa_threaded_mainloop_lock(m_loop);
}

Connection::Lock::~Lock()
{
    pa_threaded_mainloop_unlock(m_loop);
}

void Connection::waitFor(pa_operation *operation) const
{
    if (!operation)
        return;
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
        pa_threaded_mainloop_wait(m_loop);
    pa_operation_unref(operation);
}

bool Connection::waitUntil(const std::function<bool()> &done, int timeoutMs) const
{
    // The loop's wait has no deadline of its own: a timer on the loop wakes it.
    struct Alarm {
        pa_threaded_mainloop *loop;
        bool rang = false;
    } alarm{m_loop};
    pa_mainloop_api *api = pa_threaded_mainloop_get_api(m_loop);
    timeval when{};
    pa_gettimeofday(&when);
    pa_timeval_add(&when, pa_usec_t(timeoutMs) * PA_USEC_PER_MSEC);
    pa_time_event *timer = api->time_new(
        api, &when,
        [](pa_mainloop_api *, pa_time_event *, const struct timeval *, void *data) {
            auto *a = static_cast<Alarm *>(data);
            a->rang = true;
            pa_threaded_mainloop_signal(a->loop, 0);
        },
        &alarm);
    bool ok = done();
    while (!ok && !alarm.rang) {
        pa_threaded_mainloop_wait(m_loop);
        ok = done();
    }
    api->time_free(timer);
    return ok;
}

void Connection::signal() const
{
    pa_threaded_mainloop_signal(m_loop, 0);
}

void Connection::onState(pa_context *context, void *data)
{
    auto *self = static_cast<Connection *>(data);
    pa_threaded_mainloop_signal(self->m_loop, 0);
    const pa_context_state_t state = pa_context_get_state(context);
    if ((state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) && !self->m_lostTold && self->m_lost) {
        self->m_lostTold = true;
        self->m_lost(describe(context));
    }
}

FrameSplitter::FrameSplitter(int frameSamples)
    : m_frame(std::size_t(std::max(1, frameSamples)))
{
}

void FrameSplitter::take(const qint16 *samples, qsizetype count, const Frames &frames)
{
    const auto size = qsizetype(m_frame.size());
    while (count > 0) {
        const qsizetype part = std::min(count, size - m_filled);
        std::copy_n(samples, part, m_frame.data() + m_filled);
        m_filled += part;
        samples += part;
        count -= part;
        if (m_filled == size) {
            m_filled = 0;
            frames(m_frame.data(), int(size));
        }
    }
}

Recording::Recording(const QByteArray &input, const char *streamName, int frameSamples, int framesPerFragment,
                     Frames frames, Failed failed)
    : m_connection("Tarnwick Dudevod", streamName)
    , m_frames(std::move(frames))
    , m_failed(std::move(failed))
    , m_splitter(frameSamples)
{
    Connection::Lock lock(m_connection);
    const pa_sample_spec format{PA_SAMPLE_S16LE, kSampleRate, 1};
    m_stream = pa_stream_new(m_connection.context(), streamName, &format, nullptr);
    if (!m_stream)
        throw AudioUnavailable(m_connection.error());
    pa_stream_set_state_callback(m_stream, &Recording::onStreamState, this);
    pa_stream_set_read_callback(m_stream, &Recording::onRead, this);
    m_connection.setLost([this](const QString &description) { fail(description); });
    pa_buffer_attr attr{};
    attr.maxlength = uint32_t(-1);
    attr.fragsize = uint32_t(frameSamples * std::max(1, framesPerFragment) * sizeof(qint16));
    const bool connected = pa_stream_connect_record(m_stream, input.isEmpty() ? nullptr : input.constData(), &attr,
                                                    PA_STREAM_ADJUST_LATENCY)
                           == 0;
    const bool ready = connected && m_connection.waitUntil(
                                        [this] {
                                            const pa_stream_state_t state = pa_stream_get_state(m_stream);
                                            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
                                        },
                                        kAnswerTimeoutMs)
                       && pa_stream_get_state(m_stream) == PA_STREAM_READY;
    if (!ready) {
        const QString why = m_connection.error();
        m_connection.setLost({});
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_set_read_callback(m_stream, nullptr, nullptr);
        if (connected)
            pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        m_stream = nullptr;
        throw AudioUnavailable(why);
    }
    m_open = true;
}

Recording::~Recording()
{
    Connection::Lock lock(m_connection);
    m_connection.setLost({});
    pa_stream_set_state_callback(m_stream, nullptr, nullptr);
    pa_stream_set_read_callback(m_stream, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream)))
        pa_stream_disconnect(m_stream);
    pa_stream_unref(m_stream);
    // The connection closes after this, stopping the loop: no callback is left to run.
}

void Recording::onRead(pa_stream *stream, size_t, void *data)
{
    auto *self = static_cast<Recording *>(data);
    while (pa_stream_readable_size(stream) > 0) {
        const void *chunk = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(stream, &chunk, &bytes) < 0 || bytes == 0)
            return;
        const auto count = qsizetype(bytes / sizeof(qint16));
        if (chunk) {
            self->take(static_cast<const qint16 *>(chunk), count);
        } else {
            // A hole the server left: silence of its length.
            static const qint16 zeros[960] = {};
            for (qsizetype done = 0; done < count;) {
                const qsizetype part = std::min<qsizetype>(count - done, std::size(zeros));
                self->take(zeros, part);
                done += part;
            }
        }
        pa_stream_drop(stream);
    }
}

void Recording::take(const qint16 *samples, qsizetype count)
{
    m_splitter.take(samples, count, m_frames);
}

int Recording::fragmentSamples() const
{
    Connection::Lock lock(m_connection);
    const pa_buffer_attr *attr = pa_stream_get_buffer_attr(m_stream);
    return attr ? int(attr->fragsize / sizeof(qint16)) : 0;
}

void Recording::onStreamState(pa_stream *stream, void *data)
{
    auto *self = static_cast<Recording *>(data);
    self->m_connection.signal();
    // A lost server is told by the connection; this is the stream alone ended (its device
    // went and nothing took it over).
    if (self->m_open && pa_stream_get_state(stream) == PA_STREAM_FAILED
        && pa_context_get_state(self->m_connection.context()) == PA_CONTEXT_READY)
        self->fail(self->m_connection.error());
}

void Recording::fail(const QString &description)
{
    if (!m_open)
        return;
    m_open = false;
    if (m_failed)
        m_failed(description);
}

} // namespace twc::pulse
