// The speakers' sound reaches the echo canceller at the pace it plays, however the output
// asks for it.

#include "voice/echo_reference.h"

#include <QTest>

#include <vector>

using namespace twc;

class EchoReferenceTest : public QObject {
    Q_OBJECT

    static constexpr int kBlock = EchoReference::kBlockSamples;

    // Pushes count samples numbered from first.
    static void push(EchoReference &r, int first, int count, qint64 atUs)
    {
        std::vector<qint16> samples(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i)
            samples[std::size_t(i)] = qint16(first + i);
        r.push(samples.data(), count, atUs);
    }

    // The first sample of each block taken at atUs, in order.
    static QList<int> takeAll(EchoReference &r, qint64 atUs)
    {
        QList<int> out;
        qint16 block[kBlock];
        while (r.takeDue(atUs, block))
            out.append(block[0]);
        return out;
    }

private Q_SLOTS:
    void aBurstIsHandedOutAtItsPace()
    {
        EchoReference r;
        push(r, 0, 3 * kBlock, 1'000'000); // 30 ms asked for at once
        QCOMPARE(takeAll(r, 1'000'000), QList<int>{0});
        QCOMPARE(takeAll(r, 1'009'999), QList<int>{});
        QCOMPARE(takeAll(r, 1'010'000), QList<int>{kBlock});
        QCOMPARE(takeAll(r, 1'030'000), QList<int>{2 * kBlock});
        QCOMPARE(takeAll(r, 2'000'000), QList<int>{}); // nothing left
    }

    void soundThatFollowsOnKeepsItsPlace()
    {
        EchoReference r;
        push(r, 0, kBlock, 0);
        push(r, kBlock, kBlock, 5'000); // asked for early: it plays after the first
        QCOMPARE(takeAll(r, 9'999), QList<int>{0});
        QCOMPARE(takeAll(r, 10'000), QList<int>{kBlock});
    }

    void soundAfterSilenceStartsWhenAskedFor()
    {
        EchoReference r;
        push(r, 0, kBlock, 0);
        QCOMPARE(takeAll(r, 0), QList<int>{0});
        push(r, 100, kBlock, 500'000); // the output ran dry meanwhile
        QCOMPARE(takeAll(r, 499'999), QList<int>{});
        QCOMPARE(takeAll(r, 500'000), QList<int>{100});
    }

    void nobodyTakingKeepsOnlyTheNewest()
    {
        EchoReference r;
        const int blocks = EchoReference::kLongestMs / 10;
        for (int i = 0; i < blocks + 5; ++i)
            push(r, i * kBlock, kBlock, qint64(i) * 10'000); // in step: no restart
        const QList<int> taken = takeAll(r, qint64(blocks + 5) * 10'000);
        QCOMPARE(taken.size(), blocks);
        QCOMPARE(taken.first(), 5 * kBlock);
    }
};

QTEST_GUILESS_MAIN(EchoReferenceTest)
#include "tst_echo_reference.moc"
