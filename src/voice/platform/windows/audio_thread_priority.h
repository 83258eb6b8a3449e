#pragma once

// The system's scheduling class for audio (MMCSS, task "Pro Audio") on the calling thread,
// for the object's life: the thread keeps its 10 ms deadlines while the game keeps every
// core busy. Where the service refuses, the thread runs as before. Windows only.

#include <windows.h>

namespace twc {

class AudioThreadPriority {
public:
    AudioThreadPriority();
    ~AudioThreadPriority();
    AudioThreadPriority(const AudioThreadPriority &) = delete;
    AudioThreadPriority &operator=(const AudioThreadPriority &) = delete;

    bool raised() const { return m_task != nullptr; }

private:
    HANDLE m_task = nullptr;
};

} // namespace twc
