// The level meter on PulseAudio: a recording stream of its own, closed with the meter.

#include "voice/level_meter.h"

#include "voice/platform/pulse/connection.h"

#include <QElapsedTimer>

#include <algorithm>

namespace twc {
namespace {

// Read in 50 ms frames, one a fragment, on the connection's thread: one wake-up and one
// level each 50 ms (the meter runs through a whole call). A backlog handed over at once,
// after a stall, gives one level rather than one a frame.
constexpr int kFrameSamples = pulse::Recording::kSampleRate / 20;
constexpr int kMinReportGapMs = 25;

class PulseLevelMeter final : public MicrophoneLevelMeter {
public:
    explicit PulseLevelMeter(const QByteArray &source)
        : m_recording(std::make_unique<pulse::Recording>(
            source, "Test du micro", kFrameSamples, 1, [this](qint16 *samples, int count) { onFrame(samples, count); },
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
        if (m_sinceReport.elapsed() < kMinReportGapMs)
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

} // namespace twc
