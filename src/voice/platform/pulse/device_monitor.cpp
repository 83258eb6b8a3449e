// The device monitor on PulseAudio (and PipeWire's PulseAudio service): a subscription to
// sink, source and server events on the library's own thread; each burst of events
// re-reads the three lists and, when they differ, tells the UI thread once.

#include "voice/device_monitor.h"

#include "state/debug_console.h"
#include "state/failure.h"
#include "voice/platform/pulse/connection.h"

#include <QMutex>
#include <QTimer>

#include <pulse/pulseaudio.h>

#include <atomic>
#include <unistd.h>

namespace twc {
namespace {

const QByteArray kCheckStreamName = "Test du micro";

class PulseDeviceMonitor final : public DeviceMonitor {
public:
    PulseDeviceMonitor()
    {
        // Unplugging a headset sends a dozen events within milliseconds.
        m_coalesce.setSingleShot(true);
        m_coalesce.setInterval(100);
        QObject::connect(&m_coalesce, &QTimer::timeout, this, &AudioDeviceWatch::devicesChanged);
        // A restarted sound server answers within a second or two: the player is back in
        // voice soon after, and a try costs one refused connection.
        m_retry.setSingleShot(true);
        m_retry.setInterval(1000);
        QObject::connect(&m_retry, &QTimer::timeout, this, [this] {
            stop();
            if (!start()) {
                m_retry.start();
                return;
            }
            if (std::exchange(m_lost, false))
                m_settle.start();
        });
        // A server that has just started answers before it has loaded its devices: it is
        // told back once its lists have held still for a moment.
        m_settle.setSingleShot(true);
        m_settle.setInterval(300);
        QObject::connect(&m_settle, &QTimer::timeout, this, [this] {
            debug::line(QStringLiteral("Périphériques audio : serveur de son de retour."));
            Q_EMIT systemAudioBack();
        });
    }

    // Without a server at start: keep trying, and tell when it comes.
    void waitForServer()
    {
        m_lost = true;
        m_retry.start();
    }

    ~PulseDeviceMonitor() override { stop(); }

    bool start()
    {
        try {
            m_connection = std::make_unique<pulse::Connection>("Tarnwick Dudevod (périphériques)", "pulse devices");
        } catch (const AudioUnavailable &) {
            return false;
        }
        bool ready = false;
        {
            pulse::Connection::Lock lock(*m_connection);
            pa_context *context = m_connection->context();
            // The sound server went away (restarted, or the session ended): try again later.
            m_connection->setLost([this](const QString &) {
                QMetaObject::invokeMethod(this, [this] { onServerLost(); }, Qt::QueuedConnection);
            });
            // A server lost between the connection and the line above is told to no one.
            ready = pa_context_get_state(context) == PA_CONTEXT_READY;
            if (ready) {
                pa_context_set_subscribe_callback(context, &PulseDeviceMonitor::onEvent, this);
                const auto mask = pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE
                                                         | PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SINK_INPUT
                                                         | PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT);
                if (pa_operation *op = pa_context_subscribe(context, mask, nullptr, nullptr))
                    pa_operation_unref(op);
                refresh();
                // The first lists, so that a caller can match devices right away.
                while (m_refreshing && PA_CONTEXT_IS_GOOD(pa_context_get_state(context)))
                    pa_threaded_mainloop_wait(m_connection->loop());
            }
        }
        if (!ready)
            stop();
        return ready;
    }

    SystemAudioSnapshot snapshot() const override
    {
        QMutexLocker lock(&m_mutex);
        return m_snapshot;
    }

    quint64 notifications() const override { return m_notifications.load(); }

    void setOwnPlaybackTarget(const QString &outputName) override
    {
        QMutexLocker lock(&m_mutex);
        m_target = outputName.toUtf8();
    }

    void setOwnRecordingTarget(const QString &inputName) override
    {
        {
            QMutexLocker lock(&m_mutex);
            m_recordingTarget = inputName.toUtf8();
        }
        if (!m_connection || inputName.isEmpty())
            return;
        pulse::Connection::Lock lock(*m_connection);
        struct Collect {
            pa_threaded_mainloop *loop;
            QList<uint32_t> indexes;
        } collect{m_connection->loop(), {}};
        const auto onOutput = [](pa_context *, const pa_source_output_info *info, int eol, void *data) {
            auto *c = static_cast<Collect *>(data);
            if (eol == 0 && info && isEngineRecording(info->proplist))
                c->indexes.append(info->index);
            pa_threaded_mainloop_signal(c->loop, 0);
        };
        m_connection->waitFor(pa_context_get_source_output_info_list(m_connection->context(), onOutput, &collect));
        const QByteArray name = inputName.toUtf8();
        const auto onMoved = [](pa_context *, int, void *data) {
            pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop *>(data), 0);
        };
        for (uint32_t index : collect.indexes)
            m_connection->waitFor(pa_context_move_source_output_by_name(m_connection->context(), index,
                                                                        name.constData(), onMoved, collect.loop));
    }

    bool moveOwnPlayback(const QString &outputName) override
    {
        setOwnPlaybackTarget(outputName);
        if (!m_connection)
            return false;
        pulse::Connection::Lock lock(*m_connection);
        pa_context *context = m_connection->context();
        struct Collect {
            pa_threaded_mainloop *loop;
            QList<uint32_t> indexes;
            QByteArray pid = QByteArray::number(qint64(::getpid()));
        } collect{m_connection->loop(), {}};
        const auto onInput = [](pa_context *, const pa_sink_input_info *info, int eol, void *data) {
            auto *c = static_cast<Collect *>(data);
            if (eol == 0 && info) {
                const char *pid = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
                if (pid && c->pid == pid)
                    c->indexes.append(info->index);
            }
            pa_threaded_mainloop_signal(c->loop, 0);
        };
        m_connection->waitFor(pa_context_get_sink_input_info_list(context, onInput, &collect));
        struct Moved {
            pa_threaded_mainloop *loop;
            bool ok = true;
        } moved{collect.loop};
        const auto onMoved = [](pa_context *, int success, void *data) {
            auto *m = static_cast<Moved *>(data);
            m->ok = m->ok && success;
            pa_threaded_mainloop_signal(m->loop, 0);
        };
        const QByteArray name = outputName.toUtf8();
        for (uint32_t index : collect.indexes)
            m_connection->waitFor(pa_context_move_sink_input_by_name(context, index, name.constData(), onMoved, &moved));
        return !collect.indexes.isEmpty() && moved.ok;
    }

private:
    void stop()
    {
        // The loop's thread reaches the connection through m_connection until the
        // connection's destructor has stopped that thread: the pointer is cleared after.
        if (m_connection) {
            delete m_connection.get();
            (void)m_connection.release();
        }
        m_refreshing = false;
        m_dirty = false;
    }

    // UI thread.
    void onServerLost()
    {
        if (m_retry.isActive())
            return; // told already (the context reports failed, then terminated)
        m_retry.start();
        m_settle.stop();
        if (std::exchange(m_lost, true))
            return;
        debug::line(QStringLiteral("Périphériques audio : serveur de son perdu, nouvel essai chaque seconde."));
        {
            QMutexLocker lock(&m_mutex);
            m_snapshot = {};
        }
        Q_EMIT systemAudioLost();
    }

    // ---- on the library's thread ----

    static void onEvent(pa_context *context, pa_subscription_event_type_t type, uint32_t index, void *data)
    {
        auto *self = static_cast<PulseDeviceMonitor *>(data);
        if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT) {
            if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_NEW)
                self->placeNewRecording(context, index);
            return;
        }
        if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SINK_INPUT) {
            if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_NEW)
                self->placeNewPlayback(context, index);
            return;
        }
        ++self->m_notifications;
        self->refresh();
    }

    static bool isOurs(pa_proplist *properties)
    {
        const char *pid = pa_proplist_gets(properties, PA_PROP_APPLICATION_PROCESS_ID);
        return pid && QByteArray::number(qint64(::getpid())) == pid;
    }

    // The microphone check names its stream; everything else we record is the engine's.
    static bool isEngineRecording(pa_proplist *properties)
    {
        const char *name = pa_proplist_gets(properties, PA_PROP_MEDIA_NAME);
        return isOurs(properties) && !(name && QByteArray(name) == kCheckStreamName);
    }

    void placeNewRecording(pa_context *context, uint32_t index)
    {
        const auto onInfo = [](pa_context *c, const pa_source_output_info *info, int eol, void *data) {
            auto *self = static_cast<PulseDeviceMonitor *>(data);
            if (eol || !info || !isEngineRecording(info->proplist))
                return;
            QByteArray target;
            {
                QMutexLocker lock(&self->m_mutex);
                target = self->m_recordingTarget;
            }
            if (!target.isEmpty())
                if (pa_operation *op = pa_context_move_source_output_by_name(c, info->index, target.constData(), nullptr, nullptr))
                    pa_operation_unref(op);
        };
        if (pa_operation *op = pa_context_get_source_output_info(context, index, onInfo, this))
            pa_operation_unref(op);
    }

    // A stream this process just opened goes to the chosen output.
    void placeNewPlayback(pa_context *context, uint32_t index)
    {
        const auto onInfo = [](pa_context *c, const pa_sink_input_info *info, int eol, void *data) {
            auto *self = static_cast<PulseDeviceMonitor *>(data);
            if (eol || !info)
                return;
            const char *pid = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
            if (!pid || QByteArray::number(qint64(::getpid())) != pid)
                return;
            QByteArray target;
            {
                QMutexLocker lock(&self->m_mutex);
                target = self->m_target;
            }
            if (!target.isEmpty())
                if (pa_operation *op = pa_context_move_sink_input_by_name(c, info->index, target.constData(), nullptr, nullptr))
                    pa_operation_unref(op);
        };
        if (pa_operation *op = pa_context_get_sink_input_info(context, index, onInfo, this))
            pa_operation_unref(op);
    }

    // One read of the three lists at a time; events during a read ask for one more.
    void refresh()
    {
        if (m_refreshing) {
            m_dirty = true;
            return;
        }
        m_refreshing = true;
        m_dirty = false;
        m_pending = {};
        m_partsLeft = 3;
        const auto sink = [](pa_context *, const pa_sink_info *info, int eol, void *data) {
            auto *self = static_cast<PulseDeviceMonitor *>(data);
            if (eol)
                return self->partDone(eol > 0);
            self->m_pending.devices.append({QString::fromUtf8(info->name), QString::fromUtf8(info->description), false});
        };
        const auto source = [](pa_context *, const pa_source_info *info, int eol, void *data) {
            auto *self = static_cast<PulseDeviceMonitor *>(data);
            if (eol)
                return self->partDone(eol > 0);
            if (info->monitor_of_sink == PA_INVALID_INDEX) // a sink's monitor is no microphone
                self->m_pending.devices.append({QString::fromUtf8(info->name), QString::fromUtf8(info->description), true});
        };
        const auto server = [](pa_context *, const pa_server_info *info, void *data) {
            auto *self = static_cast<PulseDeviceMonitor *>(data);
            if (info) {
                self->m_pending.defaultOutput = QString::fromUtf8(info->default_sink_name);
                self->m_pending.defaultInput = QString::fromUtf8(info->default_source_name);
            }
            self->partDone(info != nullptr);
        };
        bool sent = true;
        pa_context *context = m_connection->context();
        for (pa_operation *op : {pa_context_get_sink_info_list(context, sink, this),
                                 pa_context_get_source_info_list(context, source, this),
                                 pa_context_get_server_info(context, server, this)}) {
            if (op)
                pa_operation_unref(op);
            else
                sent = false;
        }
        if (!sent) {
            m_refreshing = false; // the context is failing; its loss retries
            m_connection->signal();
        }
    }

    void partDone(bool ok)
    {
        m_partOk = m_partsLeft == 3 ? ok : (m_partOk && ok);
        if (--m_partsLeft > 0)
            return;
        m_refreshing = false;
        m_connection->signal();
        if (m_partOk) {
            // Sinks came first in the list: keep the system's order per direction.
            std::stable_sort(m_pending.devices.begin(), m_pending.devices.end(),
                             [](const SystemAudioDevice &a, const SystemAudioDevice &b) { return a.input < b.input; });
            m_pending.valid = true;
            bool changed = false;
            {
                QMutexLocker lock(&m_mutex);
                changed = !(m_snapshot == m_pending);
                m_snapshot = m_pending;
            }
            if (changed)
                QMetaObject::invokeMethod(this, [this] {
                    m_coalesce.start();
                    if (m_settle.isActive())
                        m_settle.start();
                }, Qt::QueuedConnection);
        }
        if (m_dirty)
            refresh();
    }

    std::unique_ptr<pulse::Connection> m_connection; // null while the server is away
    QTimer m_coalesce;
    QTimer m_retry;
    QTimer m_settle;
    bool m_lost = false; // UI thread: the server is gone and has not answered since
    std::atomic<quint64> m_notifications{0};

    mutable QMutex m_mutex;
    SystemAudioSnapshot m_snapshot; // guarded by m_mutex
    QByteArray m_target;            // guarded by m_mutex
    QByteArray m_recordingTarget;   // guarded by m_mutex

    // Library thread only.
    SystemAudioSnapshot m_pending;
    int m_partsLeft = 0;
    bool m_partOk = true;
    bool m_refreshing = false;
    bool m_dirty = false;
};

} // namespace

std::unique_ptr<DeviceMonitor> DeviceMonitor::create()
{
    auto monitor = std::make_unique<PulseDeviceMonitor>();
    if (!monitor->start()) {
        debug::line(QStringLiteral("Périphériques audio : serveur de son injoignable ; la liste suivra le système dès qu'il répondra."));
        monitor->waitForServer();
    }
    return monitor;
}

} // namespace twc
