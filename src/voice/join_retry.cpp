#include "voice/join_retry.h"

#include <QElapsedTimer>

#include <algorithm>

namespace twc::voicechat {

qint64 monotonicClockMs()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return clock.elapsed();
}

void JoinRetryPolicy::failed(Failure kind, qint64 nowMs)
{
    if (kind == Failure::SystemAudio) {
        m_waitingForAudio = true;
        return;
    }
    m_delayMs = m_delayMs == 0 ? kFirstDelayMs : std::min(m_delayMs * 2, kLongestDelayMs);
    m_notBeforeMs = nowMs + m_delayMs;
}

void JoinRetryPolicy::devicesChanged()
{
    m_waitingForAudio = false;
}

bool JoinRetryPolicy::mayJoinFromTick(qint64 nowMs) const
{
    return !m_waitingForAudio && nowMs >= m_notBeforeMs;
}

} // namespace twc::voicechat
