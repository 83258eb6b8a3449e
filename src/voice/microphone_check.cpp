#include "voice/microphone_check.h"

namespace twc {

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
