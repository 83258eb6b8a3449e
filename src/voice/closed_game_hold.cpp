#include "voice/closed_game_hold.h"

#include <algorithm>
#include <utility>

namespace twc::voicechat {

ClosedGameHold::Step ClosedGameHold::presence(bool present, bool gameEnded, qint64 nowMs)
{
    if (!gameEnded) {
        m_endSeenMs.reset();
        m_absentSinceEnd = false;
        m_presentSinceEnd = false;
    } else if (!m_endSeenMs) {
        m_endSeenMs = nowMs;
    }

    if (present) {
        if (!gameEnded || m_absentSinceEnd) {
            m_absentSinceMs.reset();
            m_presentSinceEnd = gameEnded;
            return std::exchange(m_spent, false) ? Step::Release : Step::Nothing;
        }
        // The server still lists the game that ended: the player is not back.
    } else {
        if (!m_absentSinceMs)
            m_absentSinceMs = nowMs;
        m_absentSinceEnd = m_absentSinceEnd || gameEnded;
    }

    if (!gameEnded || m_spent)
        return Step::Nothing;
    std::optional<qint64> goneSince = m_absentSinceMs;
    if (!m_presentSinceEnd)
        goneSince = std::min(*m_endSeenMs, m_absentSinceMs.value_or(*m_endSeenMs));
    if (!goneSince || nowMs - *goneSince < kHoldAfterMs)
        return Step::Nothing;
    m_spent = true;
    return Step::Hold;
}

} // namespace twc::voicechat
