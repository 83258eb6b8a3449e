#pragma once

// When the presence ticks may start another voice join after a failed one. Pure: the
// caller passes the time (milliseconds of a monotonic clock).
//
// - The system's audio is unavailable: no tick re-joins; a change of the device list or
//   the user's own request lifts the wait.
// - Any other failure: ticks re-join after a delay that doubles from 2 s up to 30 s.
// - A join that succeeds, or the user asking, starts afresh.
// Requests made by the user (the join button, a launch) never wait.

#include <QtGlobal>

namespace twc::voicechat {

// Milliseconds of a monotonic clock that starts with the first call: the time the policy
// and the presence checks count with.
qint64 monotonicClockMs();

class JoinRetryPolicy {
public:
    enum class Failure { SystemAudio, Other };

    static constexpr qint64 kFirstDelayMs = 2000;
    static constexpr qint64 kLongestDelayMs = 30000;

    void failed(Failure kind, qint64 nowMs);
    void succeeded() { *this = JoinRetryPolicy(); }
    void userAsked() { *this = JoinRetryPolicy(); }
    void devicesChanged();

    bool mayJoinFromTick(qint64 nowMs) const;
    bool waitingForAudio() const { return m_waitingForAudio; }
    // The delay in force after the last failure; 0 when none.
    qint64 currentDelayMs() const { return m_delayMs; }

private:
    bool m_waitingForAudio = false;
    qint64 m_delayMs = 0;
    qint64 m_notBeforeMs = 0;
};

} // namespace twc::voicechat
