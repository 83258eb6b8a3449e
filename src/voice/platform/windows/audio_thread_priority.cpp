/*
 * Enrols the constructing thread in an MMCSS task and withdraws it on destruction, which must
 * happen on that same thread.
 */
#include "voice/platform/windows/audio_thread_priority.h"

#include <avrt.h>

namespace twc {

AudioThreadPriority::AudioThreadPriority()
{
    DWORD taskIndex = 0;
    m_task = AvSetMmThreadCharacteristicsW(L"Pro Audio", &taskIndex);
}

AudioThreadPriority::~AudioThreadPriority()
{
    if (m_task)
        AvRevertMmThreadCharacteristics(m_task);
}

} // namespace twc
