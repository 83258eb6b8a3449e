#pragma once

// Notices, within seconds, a media path that stopped carrying anything, which the engine
// itself sees only at libwebrtc's ICE write timeout (about 15 s). Lives on the UI thread.
//
// While watching, it asks the engine for the room's statistics every kPollMs and follows
// what the peer connections received (MediaPathCounters::total). A live call keeps that
// figure growing even when nobody speaks and the microphone is muted: ICE keep-alive
// answers, RTCP reports, the media server's feedback. When it has not grown for kStallMs,
// it says so in the debug console and emits stalled() once; watching again starts afresh.

#include "voice/engine/engine_client.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <memory>
#include <optional>

namespace twc::engine {

// The decision alone: samples of the received figure in, "stalled" out.
class StallClock {
public:
    explicit StallClock(qint64 stallMs) : m_stallMs(stallMs) {}
    // A new sample at nowMs (monotonic). True once, when the figure has not grown for the
    // stall time. A figure that went down is a new path (after a reconnection): it counts
    // as growth. A sample with nothing reported (no transport yet) does not count at all.
    bool sample(const MediaPathCounters &counters, qint64 nowMs);
    void reset() { m_last.reset(); m_tripped = false; }
    // How long the figure has not grown, at nowMs; 0 before the first sample.
    qint64 silentMs(qint64 nowMs) const { return m_last ? nowMs - m_grewAtMs : 0; }

private:
    qint64 m_stallMs;
    std::optional<quint64> m_last;
    qint64 m_grewAtMs = 0;
    bool m_tripped = false;
};

class MediaLiveness final : public QObject {
    Q_OBJECT
public:
    static constexpr int kPollMs = 1000;
    static constexpr int kStallMs = 3000;
    // A question about the statistics unanswered for this long is given up and asked again.
    static constexpr int kAnswerPatienceMs = 2000;

    explicit MediaLiveness(std::shared_ptr<EngineClient> engine, QObject *parent = nullptr);

    // Starts, or starts again from nothing, watching the room's media path.
    void watch(HandleId room);
    // Stops watching; an answer still on its way is ignored.
    void stop();
    bool watching() const { return m_room != 0; }
    // Asks the engine to resume the room's session now, as after a dropped signalling
    // link: it restarts ICE on both peer connections, and its Reconnecting and Reconnected
    // events follow. A refusal goes to the debug console.
    QCoro::Task<void> resume(HandleId room);

Q_SIGNALS:
    // Nothing came in for at least kStallMs.
    void stalled();

private:
    QCoro::Task<void> poll();
    void giveUpAsking();

    std::shared_ptr<EngineClient> m_engine;
    HandleId m_room = 0;
    QTimer m_timer;
    QElapsedTimer m_clock;
    StallClock m_stall{kStallMs};
    // The question on its way, 0 for none; watch() and stop() give it up, so an answer
    // to an older round is dropped.
    quint64 m_askId = 0;
    qint64 m_askedAtMs = 0;
    bool m_toldFailure = false;
    bool m_toldUnanswered = false;
};

} // namespace twc::engine
