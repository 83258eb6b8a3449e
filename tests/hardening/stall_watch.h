#pragma once

// Measures how long the event loop goes without running a 10 ms timer: the longest gap
// between two ticks, less the period, is the longest stall the loop suffered.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>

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
        m_ticks = 0;
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }
    void stop() { m_timer.stop(); }

    // The longest stall since start(), in milliseconds.
    qint64 longestStallMs() const { return m_longestMs; }
    qint64 ticks() const { return m_ticks; }

private:
    void tick()
    {
        const qint64 now = m_clock.elapsed();
        m_longestMs = std::max(m_longestMs, now - m_last - kPeriodMs);
        m_last = now;
        ++m_ticks;
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longestMs = 0;
    qint64 m_ticks = 0;
};

} // namespace twc::test
