#pragma once

// Measures how long the event loop goes without running a 10 ms timer, two ways:
// - the longest stall: the longest gap between two ticks, less the period (wall clock, so
//   it also counts time the thread waited for a processor on a busy machine);
// - the longest busy stretch: the most processor time the event loop's thread spent
//   between two ticks, which is the loop's own work alone.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <ctime>

namespace twc::test {

class StallWatch : public QObject {
public:
    static constexpr qint64 kPeriodMs = 10;

    StallWatch()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(int(kPeriodMs));
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
    }

    void start()
    {
        m_longestMs = 0;
        m_longestBusyMs = 0;
        m_ticks = 0;
        m_clock.start();
        m_last = 0;
        m_lastCpuNs = threadCpuNs();
        m_timer.start();
    }
    void stop() { m_timer.stop(); }

    // The longest stall since start(), in milliseconds of wall clock.
    qint64 longestStallMs() const { return m_longestMs; }
    // The most processor time the loop's thread used between two ticks, in milliseconds.
    qint64 longestBusyMs() const { return m_longestBusyMs; }
    qint64 ticks() const { return m_ticks; }

private:
    static qint64 threadCpuNs()
    {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
    }

    void tick()
    {
        const qint64 now = m_clock.elapsed();
        const qint64 cpu = threadCpuNs();
        m_longestMs = std::max(m_longestMs, now - m_last - kPeriodMs);
        m_longestBusyMs = std::max(m_longestBusyMs, (cpu - m_lastCpuNs) / 1000000);
        m_last = now;
        m_lastCpuNs = cpu;
        ++m_ticks;
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_lastCpuNs = 0;
    qint64 m_longestMs = 0;
    qint64 m_longestBusyMs = 0;
    qint64 m_ticks = 0;
};

} // namespace twc::test
