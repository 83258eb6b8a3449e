/*
 * Keeps the samples as one gapless run and stores just the time its first sample plays, so a block
 * is due once that time, moved on by what was taken or dropped, has come.
 */
#include "voice/echo_reference.h"

#include <algorithm>
#include <chrono>

namespace twc {
namespace {

qint64 samplesUs(std::size_t samples)
{
    // Widened first: 24,000 samples make a product of 24,000,000,000, too big for 32 bits, and
    // 500,000 µs after the division.
    return qint64(samples) * 1000000 / EchoReference::kSampleRate;
}

} // namespace

qint64 EchoReference::nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void EchoReference::push(const qint16 *samples, int count, qint64 nowUs)
{
    if (count <= 0)
        return;
    std::lock_guard lock(m_mutex);
    // Sound asked for after the earlier sound has run out starts now; otherwise it
    // follows that sound.
    if (m_samples.empty() || m_startUs + samplesUs(m_samples.size()) < nowUs) {
        m_samples.clear();
        m_startUs = nowUs;
    }
    m_samples.insert(m_samples.end(), samples, samples + count);
    const std::size_t longest = std::size_t(kSampleRate) * kLongestMs / 1000;
    if (m_samples.size() > longest) {
        const std::size_t extra = m_samples.size() - longest;
        m_samples.erase(m_samples.begin(), m_samples.begin() + std::ptrdiff_t(extra));
        // The samples kept must hold their times: 480 dropped from the front move the start on by
        // 10,000 µs.
        m_startUs += samplesUs(extra);
    }
}

bool EchoReference::takeDue(qint64 nowUs, qint16 *block)
{
    std::lock_guard lock(m_mutex);
    if (m_samples.size() < std::size_t(kBlockSamples) || m_startUs > nowUs)
        return false;
    std::copy_n(m_samples.begin(), kBlockSamples, block);
    m_samples.erase(m_samples.begin(), m_samples.begin() + kBlockSamples);
    m_startUs += samplesUs(kBlockSamples);
    return true;
}

} // namespace twc
