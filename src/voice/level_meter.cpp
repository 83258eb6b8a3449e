// The level meter on PulseAudio: a recording stream read on its own thread, closed with
// the meter. Windows has its own in level_meter_win.cpp.

#include "voice/level_meter.h"

#include "state/failure.h"

#include <QThread>

#include <cmath>
#include <cstdlib>

#if defined(TWC_HAVE_PULSE)
#include <QElapsedTimer>

#include <pulse/error.h>
#include <pulse/simple.h>
#endif

namespace twc {

double peakDbfs(const qint16 *samples, qsizetype count)
{
    int peak = 0;
    for (qsizetype i = 0; i < count; ++i)
        peak = std::max(peak, std::abs(int(samples[i])));
    if (peak == 0)
        return -100.0;
    return std::max(-100.0, 20.0 * std::log10(double(peak) / 32768.0));
}

void ThreadedLevelMeter::start()
{
    m_thread = QThread::create([this] { run(); });
    m_thread->start();
}

void ThreadedLevelMeter::close()
{
    if (!m_thread)
        return;
    m_stop = true;
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
}

void ThreadedLevelMeter::report(double dbfs)
{
    QMetaObject::invokeMethod(this, [this, dbfs] { Q_EMIT level(dbfs); }, Qt::QueuedConnection);
}

void ThreadedLevelMeter::reportFailure(const QString &description)
{
    QMetaObject::invokeMethod(this, [this, description] { Q_EMIT failed(description); }, Qt::QueuedConnection);
}

#if defined(TWC_HAVE_PULSE)
namespace {

class PulseLevelMeter final : public ThreadedLevelMeter {
public:
    explicit PulseLevelMeter(QByteArray source)
        : m_source(std::move(source))
    {
        start();
    }

    ~PulseLevelMeter() override { close(); }

private:
    // On the meter's thread: 20 ms reads, a level every 50 ms.
    void run() override
    {
        const pa_sample_spec format{PA_SAMPLE_S16LE, 48000, 1};
        pa_buffer_attr attr{};
        attr.maxlength = uint32_t(-1);
        attr.fragsize = 960 * 2;
        int error = 0;
        pa_simple *stream = pa_simple_new(nullptr, "Tarnwick Dudevod", PA_STREAM_RECORD,
                                          m_source.isEmpty() ? nullptr : m_source.constData(), "Test du micro", &format,
                                          nullptr, &attr, &error);
        if (!stream)
            return reportFailure(QString::fromUtf8(pa_strerror(error)));
        qint16 buffer[960];
        double peak = -100.0;
        QElapsedTimer sinceReport;
        sinceReport.start();
        while (!stopping()) {
            if (pa_simple_read(stream, buffer, sizeof buffer, &error) < 0) {
                reportFailure(QString::fromUtf8(pa_strerror(error)));
                break;
            }
            peak = std::max(peak, peakDbfs(buffer, 960));
            if (sinceReport.elapsed() >= 50) {
                report(peak);
                peak = -100.0;
                sinceReport.restart();
            }
        }
        pa_simple_free(stream);
    }

    QByteArray m_source;
};

} // namespace

std::unique_ptr<MicrophoneLevelMeter> openSystemLevelMeter(const QString &inputName)
{
    return std::make_unique<PulseLevelMeter>(inputName.toUtf8());
}

#elif !defined(Q_OS_WIN)

std::unique_ptr<MicrophoneLevelMeter> openSystemLevelMeter(const QString &)
{
    throw Failure(QStringLiteral("test du micro indisponible sur ce système"));
}

#endif

} // namespace twc
