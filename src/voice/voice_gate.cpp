#include "voice/voice_gate.h"

#include <algorithm>

namespace twc {

void VoiceGate::setThreshold(std::optional<double> dbfs)
{
    m_threshold = dbfs;
    m_holdLeft = 0;
    m_loudRun = 0;
    m_leadCount = 0;
}

void VoiceGate::hold(const qint16 *frame, int count)
{
    // A frame of another length cannot sit in the lead: the lead starts again after it.
    if (count != kFrameSamples) {
        m_leadCount = 0;
        return;
    }
    std::copy_n(frame, kFrameSamples, m_lead[std::size_t(m_leadNext)].begin());
    m_leadNext = (m_leadNext + 1) % kLeadFrames;
    m_leadCount = std::min(m_leadCount + 1, kLeadFrames);
}

} // namespace twc
