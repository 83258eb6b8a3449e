#pragma once

// What the speakers play, handed to the echo canceller in step with the microphone. The
// output asks for sound in bursts (several blocks at once, then none), while the echo
// canceller wants its reference at the pace the sound is really played, one 10 ms block
// beside each microphone block: a reference that arrives in bursts makes the delay it
// estimates wander, and the echo gets through. So each block gets the time it plays at
// (its samples follow the ones before without a gap while the output keeps asking), and
// the microphone's thread takes the blocks whose time has come.
//
// Threading: push() from the output's thread, takeDue() from the microphone's; one short
// lock each.

#include <QtGlobal>

#include <deque>
#include <mutex>

namespace twc {

class EchoReference {
public:
    static constexpr int kSampleRate = 48000;
    static constexpr int kBlockSamples = kSampleRate / 100;
    // A reference nobody takes (no microphone) is kept no longer than this.
    static constexpr int kLongestMs = 500;

    // Samples handed to the output at nowUs (microseconds of a monotonic clock).
    void push(const qint16 *samples, int count, qint64 nowUs);
    // Copies the oldest block into block and drops it, when its time is at or before
    // nowUs; false when none is due.
    bool takeDue(qint64 nowUs, qint16 *block);

    // Microseconds of the clock both threads use.
    static qint64 nowUs();

private:
    std::mutex m_mutex;
    std::deque<qint16> m_samples;
    qint64 m_startUs = 0; // when the first of m_samples plays
};

} // namespace twc
