#include "voice/engine/media_liveness.h"

#include "state/debug_console.h"
#include "state/failure.h"
#include "state/secrets.h"

#include <QPointer>

namespace twc::engine {

bool StallClock::sample(const MediaPathCounters &counters, qint64 nowMs)
{
    if (counters.transports == 0)
        return false; // nothing negotiated yet: nothing to judge
    const quint64 total = counters.total();
    if (!m_last || total != *m_last) {
        m_last = total;
        m_grewAtMs = nowMs;
        m_tripped = false;
        return false;
    }
    if (m_tripped || nowMs - m_grewAtMs < m_stallMs)
        return false;
    m_tripped = true;
    return true;
}

MediaLiveness::MediaLiveness(std::shared_ptr<EngineClient> engine, QObject *parent)
    : QObject(parent)
    , m_engine(std::move(engine))
{
    m_timer.setInterval(kPollMs);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
}

void MediaLiveness::watch(HandleId room)
{
    giveUpAsking();
    m_room = room;
    m_stall.reset();
    m_toldFailure = false;
    m_toldUnanswered = false;
    m_clock.start();
    m_timer.start();
    poll(); // the first sample at once: the stall is counted from it
}

void MediaLiveness::stop()
{
    giveUpAsking();
    m_room = 0;
    m_timer.stop();
}

void MediaLiveness::giveUpAsking()
{
    // Its answer, should it still come, then finds nobody waiting.
    if (const quint64 id = std::exchange(m_askId, 0))
        m_engine->abandon(id);
}

QCoro::Task<void> MediaLiveness::poll()
{
    if (m_room == 0)
        co_return;
    // One question at a time: an engine slow to answer is not asked again meanwhile. But
    // an answer the engine lost (seen while it restarts a connection) would end the watch
    // for good: past the patience, that question is given up and another one asked.
    if (m_askId != 0) {
        if (m_clock.elapsed() - m_askedAtMs < kAnswerPatienceMs)
            co_return;
        if (!std::exchange(m_toldUnanswered, true))
            debug::line(lcVoice(), QStringLiteral("Voix : statistiques de la connexion sans réponse depuis %1 s, "
                                                  "nouvelle demande.")
                                       .arg(double(m_clock.elapsed() - m_askedAtMs) / 1000, 0, 'f', 1));
        giveUpAsking();
    }
    const QPointer<MediaLiveness> self(this);
    const quint64 id = m_engine->newAsyncId();
    m_askId = id;
    m_askedAtMs = m_clock.elapsed();
    Event done;
    try {
        done = co_await m_engine->call(id, request::sessionStats(m_room, id));
    } catch (const Failure &) {
        // The engine stopped (the room client hears of it by itself), or the question was
        // given up.
        if (self && m_askId == id)
            m_askId = 0;
        co_return;
    }
    if (!self || m_askId != id)
        co_return;
    m_askId = 0;
    if (done.error) {
        if (!std::exchange(m_toldFailure, true))
            debug::line(lcVoice(), QStringLiteral("Voix : statistiques de la connexion indisponibles : %1")
                                       .arg(SecretSet::current().mask(*done.error)));
        co_return;
    }
    const qint64 now = m_clock.elapsed();
    if (!m_stall.sample(done.mediaPath, now))
        co_return;
    debug::line(lcVoice(), QStringLiteral("Voix : plus rien ne passe depuis %1 s, reconnexion sans attendre.")
                               .arg(double(m_stall.silentMs(now)) / 1000, 0, 'f', 1));
    Q_EMIT stalled();
}

QCoro::Task<void> MediaLiveness::resume(HandleId room)
{
    const quint64 id = m_engine->newAsyncId();
    Event done;
    try {
        done = co_await m_engine->call(id, request::resumeSession(room, id));
    } catch (const Failure &failure) {
        done.error = failure.description();
    }
    if (done.error)
        debug::line(lcVoice(), QStringLiteral("Voix : reconnexion refusée par le moteur : %1")
                                   .arg(SecretSet::current().mask(*done.error)));
}

} // namespace twc::engine
