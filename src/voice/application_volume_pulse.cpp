// Linux: the volume of this process's playback streams ("sink inputs") on the PulseAudio
// server (or PipeWire's PulseAudio service). Streams opened later, such as the playout of
// the next room, get it as soon as the server announces them.

#include "voice/application_volume.h"

#ifdef TWC_HAVE_PULSEAUDIO

#include "state/debug_console.h"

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
        m_loop = pa_threaded_mainloop_new();
        if (!m_loop)
            return;
        m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "Tarnwick Dudevod volume");
        if (!m_context)
            return;
        pa_context_set_state_callback(m_context, &PulseApplicationVolume::onState, this);
        pa_context_set_subscribe_callback(m_context, &PulseApplicationVolume::onEvent, this);
        if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            debug::line(lcVoice(), QStringLiteral("Volume : serveur de son injoignable (%1).")
                            .arg(QString::fromUtf8(pa_strerror(pa_context_errno(m_context)))));
            return;
        }
        if (pa_threaded_mainloop_start(m_loop) < 0)
            debug::line(lcVoice(), QStringLiteral("Volume : le fil du serveur de son n'a pas démarré."));
    }

    ~PulseApplicationVolume() override
    {
        if (m_loop)
            pa_threaded_mainloop_stop(m_loop);
        if (m_context) {
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
        }
        if (m_loop)
            pa_threaded_mainloop_free(m_loop);
    }

    void set(double volume) override
    {
        m_volume = std::clamp(volume, 0.0, 1.0);
        if (!m_loop || !m_context)
            return;
        pa_threaded_mainloop_lock(m_loop);
        if (pa_context_get_state(m_context) == PA_CONTEXT_READY)
            applyToAll();
        pa_threaded_mainloop_unlock(m_loop);
    }

private:
    // The callbacks below run on the mainloop's thread, with its lock held.
    void applyToAll()
    {
        if (pa_operation *op = pa_context_get_sink_input_info_list(m_context, &PulseApplicationVolume::onStream, this))
            pa_operation_unref(op);
    }

    static void onState(pa_context *context, void *userdata)
    {
        auto *self = static_cast<PulseApplicationVolume *>(userdata);
        switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY:
            if (pa_operation *op = pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr))
                pa_operation_unref(op);
            self->applyToAll();
            break;
        case PA_CONTEXT_FAILED:
            debug::line(lcVoice(), QStringLiteral("Volume : connexion au serveur de son perdue (%1).")
                            .arg(QString::fromUtf8(pa_strerror(pa_context_errno(context)))));
            break;
        default:
            break;
        }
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
    pa_threaded_mainloop *m_loop = nullptr;
    pa_context *m_context = nullptr;
};

} // namespace

std::unique_ptr<ApplicationVolume> makeApplicationVolume()
{
    return std::make_unique<PulseApplicationVolume>();
}

} // namespace twc

#endif
