// The level meter: on PulseAudio a recording stream, closed with the meter; Windows has
// its own in level_meter_win.cpp.

#include "voice/level_meter.h"

#include "state/failure.h"

#include <QThread>

#include <cmath>
#include <cstdlib>

#if defined(TWC_HAVE_PULSE)
#include "voice/pulse_connection.h"

#include <QElapsedTimer>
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

// Read in 20 ms frames on the connection's thread; a level every 50 ms.
class PulseLevelMeter final : public MicrophoneLevelMeter {
public:
    explicit PulseLevelMeter(const QByteArray &source)
        : m_recording(std::make_unique<pulse::Recording>(
            source, "Test du micro", 960, [this](qint16 *samples, int count) { onFrame(samples, count); },
            [this](const QString &description) {
                QMetaObject::invokeMethod(this, [this, description] { Q_EMIT failed(description); }, Qt::QueuedConnection);
            }))
    {
        m_sinceReport.start();
    }

    ~PulseLevelMeter() override { close(); }

    void close() override { m_recording.reset(); }

private:
    void onFrame(const qint16 *samples, int count)
    {
        m_peak = std::max(m_peak, peakDbfs(samples, count));
        if (m_sinceReport.elapsed() < 50)
            return;
        QMetaObject::invokeMethod(this, [this, dbfs = m_peak] { Q_EMIT level(dbfs); }, Qt::QueuedConnection);
        m_peak = -100.0;
        m_sinceReport.restart();
    }

    // On the recording's thread.
    double m_peak = -100.0;
    QElapsedTimer m_sinceReport;
    std::unique_ptr<pulse::Recording> m_recording; // last: it starts once the rest is in place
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
