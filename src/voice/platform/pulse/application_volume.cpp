// Linux: the volume of this process's playback streams ("sink inputs") on the PulseAudio
// server (or PipeWire's PulseAudio service). Streams opened later, such as the playout of
// the next room, get it as soon as the server announces them.

#include "voice/application_volume.h"

#include "state/debug_console.h"
#include "state/failure.h"
#include "voice/platform/pulse/connection.h"

#include <QCoreApplication>

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace twc {
namespace {

class PulseApplicationVolume final : public ApplicationVolume {
public:
    PulseApplicationVolume()
        : m_pid(QByteArray::number(QCoreApplication::applicationPid()))
    {
        connect();
    }

    ~PulseApplicationVolume() override { disconnect(); }

    void set(double volume) override
    {
        m_volume = std::clamp(volume, 0.0, 1.0);
        // A server that went away and came back since is connected to again here.
        if (!m_connection || m_lost)
            connect();
        if (!m_connection)
            return;
        pulse::Connection::Lock lock(*m_connection);
        applyToAll();
    }

private:
    void connect()
    {
        disconnect();
        m_lost = false;
        try {
            m_connection = std::make_unique<pulse::Connection>("Tarnwick Dudevod volume", "pulse volume");
        } catch (const Failure &e) {
            debug::line(lcVoice(), QStringLiteral("Volume : serveur de son injoignable (%1).").arg(e.description()));
            return;
        }
        pulse::Connection::Lock lock(*m_connection);
        m_connection->setLost([this](const QString &description) {
            m_lost = true;
            debug::line(lcVoice(), QStringLiteral("Volume : connexion au serveur de son perdue (%1).").arg(description));
        });
        pa_context_set_subscribe_callback(m_connection->context(), &PulseApplicationVolume::onEvent, this);
        if (pa_operation *op = pa_context_subscribe(m_connection->context(), PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr))
            pa_operation_unref(op);
        applyToAll();
    }

    void disconnect()
    {
        if (!m_connection)
            return;
        {
            pulse::Connection::Lock lock(*m_connection);
            pa_context_set_subscribe_callback(m_connection->context(), nullptr, nullptr);
            m_connection->setLost({});
        }
        m_connection.reset();
    }

    // With the loop's lock held; so do the callbacks below, on the loop's thread.
    void applyToAll()
    {
        if (pa_operation *op = pa_context_get_sink_input_info_list(m_connection->context(), &PulseApplicationVolume::onStream, this))
            pa_operation_unref(op);
    }

    static void onEvent(pa_context *context, pa_subscription_event_type_t type, uint32_t index, void *userdata)
    {
        // Only new streams: a volume the user sets on the system's mixer afterwards stays.
        if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT
            || (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) != PA_SUBSCRIPTION_EVENT_NEW)
            return;
        // At 1 a new stream keeps what the system gives it: on a server with flat volumes a
        // stream at full volume would raise the whole device.
        if (static_cast<PulseApplicationVolume *>(userdata)->m_volume.load() >= 1.0)
            return;
        if (pa_operation *op = pa_context_get_sink_input_info(context, index, &PulseApplicationVolume::onStream, userdata))
            pa_operation_unref(op);
    }

    static void onStream(pa_context *context, const pa_sink_input_info *info, int eol, void *userdata)
    {
        if (eol || !info)
            return;
        auto *self = static_cast<PulseApplicationVolume *>(userdata);
        const char *pid = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
        if (!pid || self->m_pid != pid || !info->has_volume || !info->volume_writable)
            return;
        pa_cvolume wanted;
        pa_cvolume_set(&wanted, info->volume.channels, pa_sw_volume_from_linear(self->m_volume.load()));
        if (pa_cvolume_equal(&wanted, &info->volume))
            return;
        if (pa_operation *op = pa_context_set_sink_input_volume(context, info->index, &wanted, nullptr, nullptr))
            pa_operation_unref(op);
    }

    const QByteArray m_pid;
    std::atomic<double> m_volume{1.0};
    std::unique_ptr<pulse::Connection> m_connection;
    std::atomic<bool> m_lost{false}; // set on the connection's thread
};

} // namespace

std::unique_ptr<ApplicationVolume> makeApplicationVolume()
{
    return std::make_unique<PulseApplicationVolume>();
}

} // namespace twc
