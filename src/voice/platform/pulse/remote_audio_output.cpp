// Linux: the mix as one PulseAudio playback stream (or PipeWire's PulseAudio service),
// written from the library's own thread whenever the server asks for more.

#include "voice/remote_audio_output.h"

#include "state/debug_console.h"
#include "state/failure.h"
#include "voice/output_queue.h"
#include "voice/platform/pulse/connection.h"
#include "voice/remote_mix.h"


#include <pulse/pulseaudio.h>

#include <algorithm>

namespace twc {
namespace {

const char kMediaName[] = "Voix de la salle";
// The stream's whole latency (our buffer and the device's) follows output_queue, asked for
// in small requests. At its first 20 ms the server asks for sound 200 times a second
// instead of 100 at 30 ms: about 0.2 % of a core, for 10 ms less between a voice and the ear.
constexpr pa_usec_t kRequestSize = 5 * PA_USEC_PER_MSEC;

// A server that takes the stream but never makes it ready is given up on after this.
constexpr int kAnswerTimeoutMs = 5000;

class PulseRemoteAudioOutput final : public RemoteAudioOutput {
public:
    PulseRemoteAudioOutput(std::shared_ptr<RemoteAudioMix> mix, const QString &outputName)
        : m_mix(std::move(mix))
        , m_device(outputName.toUtf8())
    {
    }

    ~PulseRemoteAudioOutput() override
    {
        if (!m_connection)
            return;
        pulse::Connection::Lock lock(*m_connection);
        m_connection->setLost({});
        // How often the system found the stream empty: the measure of crackle.
        if (m_underflows > 0)
            debug::line(lcVoice(), QStringLiteral("Voix de la salle : %1 trou(s) de lecture, le système a attendu le son.")
                                       .arg(m_underflows));
        if (m_stream) {
            pa_stream_set_underflow_callback(m_stream, nullptr, nullptr);
            pa_stream_set_write_callback(m_stream, nullptr, nullptr);
            pa_stream_set_state_callback(m_stream, nullptr, nullptr);
            if (PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream)))
                pa_stream_disconnect(m_stream);
            pa_stream_unref(m_stream);
        }
        // The connection closes after this, stopping its loop.
    }

    // False (with the reason on the debug console) when the server cannot be reached.
    bool open()
    {
        try {
            m_connection = std::make_unique<pulse::Connection>("Tarnwick Dudevod (voix de la salle)", "pulse room mix");
        } catch (const Failure &e) {
            debug::line(lcVoice(), QStringLiteral("Voix de la salle : serveur de son injoignable (%1).").arg(e.description()));
            return false;
        }
        pulse::Connection::Lock lock(*m_connection);
        m_connection->setLost([](const QString &description) {
            debug::line(lcVoice(), QStringLiteral("Voix de la salle : serveur de son perdu (%1) ; la lecture s'arrête.")
                                       .arg(description));
        });
        m_open = startStream();
        if (!m_open)
            debug::line(lcVoice(), QStringLiteral("Voix de la salle : lecture impossible sur le serveur de son (%1).")
                                       .arg(m_connection->error()));
        return m_open;
    }

private:
    static constexpr pa_sample_spec kFormat{PA_SAMPLE_S16LE, RemoteAudioMix::kSampleRate, 1};

    // The whole latency: with PA_STREAM_ADJUST_LATENCY the server splits it between the
    // stream's buffer and the device's.
    static pa_buffer_attr requestedBuffer(int latencyMs)
    {
        pa_buffer_attr buffer;
        buffer.maxlength = uint32_t(-1);
        buffer.tlength = uint32_t(pa_usec_to_bytes(pa_usec_t(latencyMs) * PA_USEC_PER_MSEC, &kFormat));
        buffer.prebuf = uint32_t(-1);
        buffer.minreq = uint32_t(pa_usec_to_bytes(kRequestSize, &kFormat));
        buffer.fragsize = uint32_t(-1);
        return buffer;
    }

    // With the loop locked.
    bool startStream()
    {
        pa_proplist *properties = pa_proplist_new();
        pa_proplist_sets(properties, PA_PROP_MEDIA_NAME, kMediaName);
        pa_proplist_sets(properties, kRoleProperty, kRoleValue);
        m_stream = pa_stream_new_with_proplist(m_connection->context(), kMediaName, &kFormat, nullptr, properties);
        pa_proplist_free(properties);
        if (!m_stream)
            return false;
        pa_stream_set_state_callback(m_stream, &PulseRemoteAudioOutput::onStreamState, this);
        pa_stream_set_write_callback(m_stream, &PulseRemoteAudioOutput::onWrite, this);
        pa_stream_set_underflow_callback(m_stream, &PulseRemoteAudioOutput::onUnderflow, this);
        const pa_buffer_attr buffer = requestedBuffer(m_latencyMs);
        // Without a name: the system's default, from where the device monitor moves it to
        // the user's choice like every stream of this process.
        const char *device = m_device.isEmpty() ? nullptr : m_device.constData();
        if (pa_stream_connect_playback(m_stream, device, &buffer, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) < 0)
            return false;
        m_connection->waitUntil(
            [this] {
                const pa_stream_state_t state = pa_stream_get_state(m_stream);
                return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
            },
            kAnswerTimeoutMs);
        return pa_stream_get_state(m_stream) == PA_STREAM_READY;
    }

    // ---- on the library's thread, with the loop locked ----

    static void onStreamState(pa_stream *stream, void *data)
    {
        auto *self = static_cast<PulseRemoteAudioOutput *>(data);
        self->m_connection->signal();
        // A lost server is told by the connection; this is the stream alone ended.
        if (self->m_open && pa_stream_get_state(stream) == PA_STREAM_FAILED
            && pa_context_get_state(self->m_connection->context()) == PA_CONTEXT_READY)
            debug::line(lcVoice(), QStringLiteral("Voix de la salle : le serveur de son a fermé le flux (%1).")
                                       .arg(self->m_connection->error()));
    }

    static void onUnderflow(pa_stream *stream, void *data)
    {
        auto *self = static_cast<PulseRemoteAudioOutput *>(data);
        ++self->m_underflows;
        const int grown = output_queue::grownAfterRunningDry(self->m_latencyMs);
        if (grown == self->m_latencyMs)
            return;
        self->m_latencyMs = grown;
        const pa_buffer_attr wanted = requestedBuffer(grown);
        if (pa_operation *operation = pa_stream_set_buffer_attr(stream, &wanted, nullptr, nullptr))
            pa_operation_unref(operation);
    }

    static void onWrite(pa_stream *stream, size_t bytes, void *data)
    {
        auto *self = static_cast<PulseRemoteAudioOutput *>(data);
        while (bytes >= sizeof(qint16)) {
            void *buffer = nullptr;
            size_t size = bytes;
            // The server's own memory: nothing is allocated or copied on our side.
            if (pa_stream_begin_write(stream, &buffer, &size) < 0 || !buffer)
                return;
            size -= size % sizeof(qint16);
            if (size == 0) {
                pa_stream_cancel_write(stream);
                return;
            }
            self->m_mix->pull(static_cast<qint16 *>(buffer), int(size / sizeof(qint16)));
            if (pa_stream_write(stream, buffer, size, nullptr, 0, PA_SEEK_RELATIVE) < 0)
                return;
            bytes -= std::min(bytes, size);
        }
    }

    const std::shared_ptr<RemoteAudioMix> m_mix;
    const QByteArray m_device;
    std::unique_ptr<pulse::Connection> m_connection;
    pa_stream *m_stream = nullptr;
    // Guarded by the loop's lock.
    int m_underflows = 0;
    int m_latencyMs = output_queue::kStartMs;
    bool m_open = false;
};

} // namespace

std::unique_ptr<RemoteAudioOutput> openRemoteAudioOutput(std::shared_ptr<RemoteAudioMix> mix, const QString &outputName)
{
    if (!mix)
        return nullptr;
    auto output = std::make_unique<PulseRemoteAudioOutput>(std::move(mix), outputName);
    if (!output->open())
        return nullptr;
    return output;
}

bool remoteAudioOutputAvailable()
{
    return true;
}

} // namespace twc
