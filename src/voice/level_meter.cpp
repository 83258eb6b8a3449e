// What every platform's level meter shares; the meters themselves are in
// voice/platform/<system>/level_meter.cpp.

#include "voice/level_meter.h"

#include <QThread>

#include <cmath>
#include <cstdlib>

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

} // namespace twc
