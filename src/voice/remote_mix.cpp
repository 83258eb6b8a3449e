#include "voice/remote_mix.h"

#include <algorithm>
#include <cmath>

namespace twc {
namespace {

constexpr int kHighSamples = RemoteAudioMix::kSampleRate / 1000 * RemoteAudioMix::kHighMs;
constexpr int kTrimSamples = RemoteAudioMix::kSampleRate / 1000 * RemoteAudioMix::kTrimMs;
constexpr int kWindowSamples = RemoteAudioMix::kSampleRate / 1000 * RemoteAudioMix::kWindowMs;
constexpr int kSpareSamples = RemoteAudioMix::kSampleRate / 1000 * RemoteAudioMix::kSpareMs;
constexpr int kMaxSpareSamples = RemoteAudioMix::kSampleRate / 1000 * RemoteAudioMix::kMaxSpareMs;
static_assert(kMaxSpareSamples < kHighSamples);
// Room for the high mark plus a few pushes, so that the usual path never drops unannounced.
constexpr int kCapacity = 8192;
static_assert(kCapacity > kHighSamples + RemoteAudioMix::kSampleRate / 50);
static_assert(kTrimSamples > RemoteAudioMix::kSpliceSamples);

// Mixing goes through a float block on the stack.
constexpr int kBlock = RemoteAudioMix::kSampleRate / 100;
constexpr float kFadeStep = 1.0f / float(RemoteAudioMix::kFadeSamples);

} // namespace

struct RemoteAudioMix::Source {
    explicit Source(QString who, float startGain)
        : identity(std::move(who))
        , ring(kCapacity)
        , gain(startGain)
        , target(startGain)
    {
    }

    int at(int offset) const { return (read + offset) % kCapacity; }

    void append(const qint16 *samples, int count)
    {
        if (count > kCapacity) {
            samples += count - kCapacity;
            count = kCapacity;
        }
        if (queued + count > kCapacity) {
            const int drop = queued + count - kCapacity;
            read = at(drop);
            queued -= drop;
        }
        const int write = at(queued);
        const int first = std::min(count, kCapacity - write);
        std::copy_n(samples, first, ring.begin() + write);
        std::copy_n(samples + first, count - first, ring.begin());
        queued += count;
        if (queued > kHighSamples)
            keepNewest(std::max(kTrimSamples, spare)); // never below what it learnt it needs
    }

    // Drops the oldest samples; the first samples kept fade in from the ones that would
    // have played next, so the jump does not click.
    void keepNewest(int keep)
    {
        const int kept = at(queued - keep);
        for (int i = 0; i < kSpliceSamples; ++i) {
            const float w = float(i + 1) / float(kSpliceSamples + 1);
            qint16 &to = ring[(kept + i) % kCapacity];
            to = qint16(std::lrint(float(ring[at(i)]) * (1 - w) + float(to) * w));
        }
        read = kept;
        queued = keep;
        lowest = std::min(lowest, queued);
    }

    // At the end of each window, what the queue never needed goes (when it is worth a
    // seam); the lowest level is taken after each pull, where an underrun would show.
    void drainUnused(int pulled)
    {
        lowest = std::min(lowest, queued);
        windowPulled += pulled;
        if (windowPulled < kWindowSamples)
            return;
        const int unused = lowest - spare;
        if (unused >= 2 * kSpliceSamples)
            keepNewest(queued - unused);
        windowPulled = 0;
        lowest = queued;
    }

    void rampTo(float volume)
    {
        target = volume;
        step = (target - gain) / float(kRampSamples);
        rampLeft = kRampSamples;
    }

    // The gain of the next output sample.
    float nextGain()
    {
        if (rampLeft > 0) {
            gain += step;
            if (--rampLeft == 0)
                gain = target;
        }
        return gain;
    }

    float nextFade()
    {
        if (fadeLeft > 0) {
            fade += fadeStep;
            if (--fadeLeft == 0)
                fade = fadeTarget;
        }
        return fade;
    }

    // Adds the next count samples into mix; the ramps move on even through silence.
    void mixInto(float *mix, int count)
    {
        const int available = leaving ? 0 : std::min(count, queued);
        // An underrun, once per dry spell, and not before the source's first audio.
        const bool dry = available < count;
        if (dry && !starving && started)
            spare = std::min(spare + kSpareSamples, kMaxSpareSamples);
        starving = dry;
        started = started || available > 0;
        for (int i = 0; i < count; ++i) {
            const float g = nextGain() * nextFade();
            // Where the sound stops, its last sample fades to silence; where it comes back,
            // it fades in.
            if (i < available) {
                last = float(ring[at(i)]);
                envelope = std::min(1.0f, envelope + kFadeStep);
            } else {
                envelope = std::max(0.0f, envelope - kFadeStep);
            }
            mix[i] += last * envelope * g;
        }
        read = at(available);
        queued -= available;
        drainUnused(count);
    }

    const QString identity;
    std::vector<qint16> ring;
    int read = 0;
    int queued = 0;
    float gain;
    float target;
    float step = 0;
    int rampLeft = 0;
    int lowest = 0;
    int windowPulled = 0;
    int spare = kSpareSamples;
    bool started = false;
    bool starving = false;
    // The fade where the sound stops or comes back: the last sample played, and how much
    // of it sounds.
    float last = 0;
    float envelope = 1;
    // The source's own fade (a room handed over), apart from the identity's volume.
    float fade = 1;
    float fadeTarget = 1;
    float fadeStep = 0;
    int fadeLeft = 0;
    // Removed: fading out, then erased.
    bool leaving = false;
};

RemoteAudioMix::RemoteAudioMix() = default;
RemoteAudioMix::~RemoteAudioMix() = default;

quint64 RemoteAudioMix::addSource(const QString &identity)
{
    std::lock_guard lock(m_mutex);
    const quint64 id = m_nextId++;
    m_sources.emplace(id, std::make_unique<Source>(identity, float(volumeLocked(identity))));
    return id;
}

void RemoteAudioMix::removeSource(quint64 source)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_sources.find(source);
    if (it == m_sources.end())
        return;
    Source &s = *it->second;
    s.leaving = true;
    s.queued = 0;
    // Already silent: nothing to fade.
    if (s.last == 0 || s.envelope == 0)
        m_sources.erase(it);
}

void RemoteAudioMix::fadeSource(quint64 source, double gain, int samples)
{
    if (std::isnan(gain))
        return;
    std::lock_guard lock(m_mutex);
    const auto it = m_sources.find(source);
    if (it == m_sources.end())
        return;
    Source &s = *it->second;
    s.fadeTarget = float(std::clamp(gain, 0.0, 1.0));
    if (samples <= 0) {
        s.fade = s.fadeTarget;
        s.fadeLeft = 0;
        return;
    }
    s.fadeStep = (s.fadeTarget - s.fade) / float(samples);
    s.fadeLeft = samples;
}

bool RemoteAudioMix::sourceStarted(quint64 source) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_sources.find(source);
    return it != m_sources.end() && (it->second->started || it->second->queued > 0);
}

void RemoteAudioMix::push(quint64 source, const qint16 *samples, int count)
{
    if (!samples || count <= 0)
        return;
    std::lock_guard lock(m_mutex);
    const auto it = m_sources.find(source);
    if (it != m_sources.end() && !it->second->leaving)
        it->second->append(samples, count);
}

void RemoteAudioMix::setVolume(const QString &identity, double volume)
{
    if (std::isnan(volume))
        return;
    volume = std::clamp(volume, 0.0, 2.0);
    std::lock_guard lock(m_mutex);
    m_volumes.insert(identity, volume);
    for (auto &[id, source] : m_sources) {
        if (source->identity == identity)
            source->rampTo(float(volume));
    }
}

double RemoteAudioMix::volume(const QString &identity) const
{
    std::lock_guard lock(m_mutex);
    return volumeLocked(identity);
}

double RemoteAudioMix::volumeLocked(const QString &identity) const
{
    return m_volumes.value(identity, 1.0);
}

void RemoteAudioMix::pull(qint16 *out, int count)
{
    if (!out || count <= 0)
        return;
    {
        std::lock_guard lock(m_mutex);
        for (int done = 0; done < count; done += kBlock) {
            const int n = std::min(kBlock, count - done);
            float mix[kBlock] = {};
            for (auto &[id, source] : m_sources)
                source->mixInto(mix, n);
            for (int i = 0; i < n; ++i)
                out[done + i] = qint16(std::clamp(std::lrint(mix[i]), -32768L, 32767L));
        }
        std::erase_if(m_sources, [](const auto &entry) { return entry.second->leaving && entry.second->envelope == 0; });
    }
    std::lock_guard lock(m_listenerMutex);
    if (m_listener)
        m_listener(out, count);
}

void RemoteAudioMix::setListener(Listener listener)
{
    std::lock_guard lock(m_listenerMutex);
    m_listener = std::move(listener);
}

bool RemoteAudioMix::hasSources() const
{
    std::lock_guard lock(m_mutex);
    return std::any_of(m_sources.begin(), m_sources.end(), [](const auto &entry) { return !entry.second->leaving; });
}

} // namespace twc
