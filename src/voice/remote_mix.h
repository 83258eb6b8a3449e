#pragma once

// The room as the player hears it: every other participant's audio, each scaled by the
// volume the player chose for that participant, mixed into one stream for the output.
// The launcher reads each remote track itself (the engine has no volume per track) and
// mixes here.
//
// Audio: 48 kHz mono signed 16-bit. Each source has a short queue between the engine's
// threads (push) and the output's thread (pull); the queue never grows past kHighMs and
// sheds the cushion it has not needed, so the delay this adds stays small however the
// engine delivers.
//
// Threading: every method may be called from any thread. push() and pull() take one
// short lock and allocate nothing once a source exists.

#include <QHash>
#include <QString>
#include <QtGlobal>

#include <functional>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace twc {

class RemoteAudioMix {
public:
    static constexpr int kSampleRate = 48000;
    // A queue holding more than kHighMs is cut back to its newest kTrimMs (or its spare,
    // below, when that is more). The engine delivers 10 ms blocks whose arrival wanders
    // by a block or two against the output's requests: kTrimMs (two blocks) rides out one
    // late block, and kHighMs leaves room for a burst of a few blocks (a scheduling
    // hiccup) without throwing audio away.
    static constexpr int kHighMs = 60;
    static constexpr int kTrimMs = 20;
    // Below the high mark a queue also drains what it did not need: when over kWindowMs
    // of output it never fell below its spare, the excess is dropped. A burst after a
    // hiccup then costs delay for about a second, not for the rest of the call. The spare
    // starts at kSpareMs and grows by as much at each underrun, up to kMaxSpareMs, so a
    // source whose blocks come unevenly keeps the cushion it needs and does not crackle.
    static constexpr int kWindowMs = 1000;
    static constexpr int kSpareMs = 5;
    static constexpr int kMaxSpareMs = 30;
    // A volume change glides over one 10 ms block, so it does not click.
    static constexpr int kRampSamples = kSampleRate / 100;
    // The seam where old samples are dropped is cross-faded over 2 ms.
    static constexpr int kSpliceSamples = kSampleRate / 500;
    // A source whose sound stops (its queue runs dry, it is removed) fades from its last
    // sample to silence over 3 ms instead of stepping to zero, which clicks; its sound
    // coming back after a dry spell fades in as long.
    static constexpr int kFadeSamples = kSampleRate / 1000 * 3;

    RemoteAudioMix();
    ~RemoteAudioMix();
    RemoteAudioMix(const RemoteAudioMix &) = delete;
    RemoteAudioMix &operator=(const RemoteAudioMix &) = delete;

    // A new source (one remote audio track) of the participant with this identity; it
    // plays at that identity's volume. Returns its id, never 0.
    quint64 addSource(const QString &identity);
    // Its queued samples are dropped and it fades out (kFadeSamples), then it is gone.
    // Unknown ids are ignored.
    void removeSource(quint64 source);
    // Moves a source's own gain (on top of its identity's volume) to `gain` (0 to 1) over
    // `samples` output samples; 0 samples: at once. A room handed over fades out this way
    // while it stays subscribed, so coming back to it is heard at once. Unknown ids are
    // ignored.
    void fadeSource(quint64 source, double gain, int samples);
    // Whether a source has had audio since it was added.
    bool sourceStarted(quint64 source) const;
    // Appends samples to a source's queue; unknown ids are ignored.
    void push(quint64 source, const qint16 *samples, int count);

    // 0 (silent) to 2 (twice as loud), clamped; NaN is ignored. Identities never set play
    // at 1. Applies to every source of the identity, now and later.
    void setVolume(const QString &identity, double volume);
    double volume(const QString &identity) const;

    // Fills out with the next count samples of the mix: each source's queued samples at
    // its volume, saturated to 16 bits; a source with too little queued contributes what
    // it has, then silence. Never waits for a source.
    void pull(qint16 *out, int count);

    // Whether a source is there that was not removed.
    bool hasSources() const;

    // Called with every block pull() hands out, on the output's thread, as it is played:
    // the echo canceller's reference. Null removes it.
    using Listener = std::function<void(const qint16 *samples, int count)>;
    void setListener(Listener listener);

private:
    struct Source;
    double volumeLocked(const QString &identity) const;

    mutable std::mutex m_mutex;
    std::map<quint64, std::unique_ptr<Source>> m_sources;
    QHash<QString, double> m_volumes;
    quint64 m_nextId = 1;
    std::mutex m_listenerMutex; // apart, so a listener never holds up push()
    Listener m_listener;
};

} // namespace twc
