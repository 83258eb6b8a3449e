#include "voice/microphone_check.h"

#include <algorithm>

namespace twc {

double levelBarPosition(double dbfs)
{
    return std::clamp((dbfs + 60.0) / 60.0, 0.0, 1.0);
}

MicrophoneCheckJudge::State MicrophoneCheckJudge::observe(qint64 elapsedMs, std::optional<double> dbfs)
{
    if (m_finished)
        return m_state;
    if (dbfs && *dbfs > kSpeechDbfs) {
        m_state = State::Heard;
        m_finished = true;
        return m_state;
    }
    if (dbfs && *dbfs >= kSilenceDbfs) {
        m_soundAt = elapsedMs;
        m_state = State::Listening;
    } else if (elapsedMs - m_soundAt >= kSilenceMs) {
        m_state = State::Silent;
    }
    if (elapsedMs >= kLimitMs) {
        m_finished = true;
        if (m_state == State::Listening)
            m_state = State::TooQuiet;
    }
    return m_state;
}

} // namespace twc
