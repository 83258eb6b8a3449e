// When the watch of the media path calls it dead: samples of what came in, one per poll.

#include "voice/engine/media_liveness.h"

#include <QTest>

using namespace twc::engine;

namespace {

struct Sample {
    qint64 atMs;
    qint64 received; // the total; no transport at all when negative
};
using Samples = QList<Sample>;

MediaPathCounters counters(qint64 received)
{
    MediaPathCounters c;
    if (received < 0)
        return c;
    c.transports = 2;
    c.stunReceived = quint64(received);
    return c;
}

} // namespace

Q_DECLARE_METATYPE(Samples)

class TestMediaLiveness : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void stallIsToldOnce_data()
    {
        QTest::addColumn<Samples>("samples");
        // The poll at which "stalled" is told (index into samples), -1 for never.
        QTest::addColumn<int>("trips");
        // ICE keep-alive answers about once a second on a silent call, two polls sometimes
        // alike: alive.
        QTest::newRow("silent call") << Samples{{0, 4}, {1000, 6}, {2000, 6}, {3000, 7}, {4000, 7}, {5000, 9}} << -1;
        QTest::newRow("nothing for 3 s") << Samples{{0, 4}, {1000, 5}, {2000, 5}, {3000, 5}, {4000, 5}, {5000, 5}} << 4;
        QTest::newRow("just under 3 s") << Samples{{0, 5}, {1000, 5}, {2000, 5}, {2999, 5}, {3500, 6}} << -1;
        // Once told, the same stall is not told again.
        QTest::newRow("told once") << Samples{{0, 5}, {3000, 5}, {4000, 5}, {9000, 5}} << 1;
        // A figure that went down is a new path (a reconnection): counted from there.
        QTest::newRow("new path") << Samples{{0, 50}, {2500, 50}, {3000, 3}, {5000, 3}, {6000, 3}} << 4;
        // Nothing negotiated yet: no judgement, and the stall counts from the first figure.
        QTest::newRow("no transport yet") << Samples{{0, -1}, {3000, -1}, {4000, 0}, {6000, 0}, {7000, 0}} << 4;
        // Polls that come late (a busy event loop) judge by the clock, not their number.
        QTest::newRow("late poll") << Samples{{0, 5}, {3500, 9}, {4500, 9}} << -1;
    }

    void stallIsToldOnce()
    {
        QFETCH(Samples, samples);
        QFETCH(int, trips);
        StallClock clock(MediaLiveness::kStallMs);
        int trippedAt = -1;
        for (int i = 0; i < samples.size(); ++i) {
            if (clock.sample(counters(samples[i].received), samples[i].atMs)) {
                QVERIFY2(trippedAt < 0, "told twice");
                trippedAt = i;
            }
        }
        QCOMPARE(trippedAt, trips);
    }

    // Watching again (after the engine reconnected) starts from nothing.
    void resetForgetsTheStall()
    {
        StallClock clock(MediaLiveness::kStallMs);
        QVERIFY(!clock.sample(counters(5), 0));
        QVERIFY(clock.sample(counters(5), 3000));
        clock.reset();
        QCOMPARE(clock.silentMs(10000), 0);
        QVERIFY(!clock.sample(counters(5), 10000));
        QVERIFY(!clock.sample(counters(5), 12000));
        QVERIFY(clock.sample(counters(5), 13000));
        QCOMPARE(clock.silentMs(13500), 3500);
    }
};

QTEST_GUILESS_MAIN(TestMediaLiveness)
#include "tst_media_liveness.moc"
