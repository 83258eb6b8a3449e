// The mixer of the room's other participants, without any sound server: volumes, mixing,
// saturation, the bounded queue, underruns, the fade where a sound stops and the glide of a
// volume change.

#include "voice/remote_mix.h"

#include <QTest>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace twc;

namespace {

constexpr int kBlock = RemoteAudioMix::kSampleRate / 100; // 10 ms
constexpr int kHigh = RemoteAudioMix::kSampleRate / 1000 * RemoteAudioMix::kHighMs;
constexpr int kTrim = RemoteAudioMix::kSampleRate / 1000 * RemoteAudioMix::kTrimMs;
constexpr int kFade = RemoteAudioMix::kFadeSamples;

std::vector<qint16> constant(int count, int value)
{
    return std::vector<qint16>(size_t(count), qint16(value));
}

// Distinct, never-silent samples, so that what comes out tells which samples were kept.
std::vector<qint16> counting(int first, int count)
{
    std::vector<qint16> out;
    for (int i = 0; i < count; ++i)
        out.push_back(qint16(first + i));
    return out;
}

void push(RemoteAudioMix &mix, quint64 source, const std::vector<qint16> &samples)
{
    mix.push(source, samples.data(), int(samples.size()));
}

std::vector<qint16> pull(RemoteAudioMix &mix, int count)
{
    std::vector<qint16> out(size_t(count), qint16(0x5555)); // garbage a lazy pull would leave
    mix.pull(out.data(), count);
    return out;
}

int firstSilent(const std::vector<qint16> &samples)
{
    for (size_t i = 0; i < samples.size(); ++i) {
        if (samples[i] == 0)
            return int(i);
    }
    return int(samples.size());
}

// How many queued samples a pull played before the queue ran dry: after them the last one
// fades out over kFade samples, the last of which is silent (for a last sample of at least
// kFade / 2 in size, which every caller's is).
int playedBeforeTheFade(const std::vector<qint16> &samples)
{
    return firstSilent(samples) - (kFade - 1);
}

} // namespace

class RemoteMixCoreTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Two participants, A with a volume, B never set (1).
    void mixesAtEachVolume_data()
    {
        QTest::addColumn<bool>("setA");
        QTest::addColumn<bool>("beforeAdd");
        QTest::addColumn<double>("volumeA");
        QTest::addColumn<int>("sampleA");
        QTest::addColumn<int>("sampleB");
        QTest::addColumn<double>("readBack");
        QTest::addColumn<int>("expected");
        QTest::newRow("never set") << false << false << 0.0 << 1000 << 3000 << 1.0 << 4000;
        QTest::newRow("0") << true << false << 0.0 << 1000 << 3000 << 0.0 << 3000;
        QTest::newRow("0.5") << true << false << 0.5 << 1000 << 3000 << 0.5 << 3500;
        QTest::newRow("1") << true << false << 1.0 << 1000 << 3000 << 1.0 << 4000;
        QTest::newRow("2") << true << false << 2.0 << 1000 << 3000 << 2.0 << 5000;
        QTest::newRow("0.5 set before the source") << true << true << 0.5 << 1000 << 3000 << 0.5 << 3500;
        QTest::newRow("0 set before the source") << true << true << 0.0 << 1000 << 3000 << 0.0 << 3000;
        QTest::newRow("negative samples") << true << false << 0.5 << -1000 << -3000 << 0.5 << -3500;
        QTest::newRow("above 2 is 2") << true << false << 7.5 << 1000 << 3000 << 2.0 << 5000;
        QTest::newRow("below 0 is 0") << true << false << -1.0 << 1000 << 3000 << 0.0 << 3000;
        QTest::newRow("NaN is ignored") << true << false << qQNaN() << 1000 << 3000 << 1.0 << 4000;
        QTest::newRow("saturates high") << true << false << 2.0 << 12000 << 9000 << 2.0 << 32767;
        QTest::newRow("saturates low") << true << false << 2.0 << -20000 << -3000 << 2.0 << -32768;
        QTest::newRow("full scale at 1 stays") << true << false << 1.0 << 32767 << 0 << 1.0 << 32767;
    }

    void mixesAtEachVolume()
    {
        QFETCH(bool, setA);
        QFETCH(bool, beforeAdd);
        QFETCH(double, volumeA);
        QFETCH(int, sampleA);
        QFETCH(int, sampleB);
        QFETCH(double, readBack);
        QFETCH(int, expected);

        RemoteAudioMix mix;
        if (setA && beforeAdd)
            mix.setVolume(QStringLiteral("ana"), volumeA);
        const quint64 a = mix.addSource(QStringLiteral("ana"));
        const quint64 b = mix.addSource(QStringLiteral("bruno"));
        QVERIFY(a != 0 && b != 0 && a != b);
        if (setA && !beforeAdd)
            mix.setVolume(QStringLiteral("ana"), volumeA);
        QCOMPARE(mix.volume(QStringLiteral("ana")), readBack);
        QCOMPARE(mix.volume(QStringLiteral("bruno")), 1.0);

        push(mix, a, constant(2 * kBlock, sampleA));
        push(mix, b, constant(2 * kBlock, sampleB));
        const auto out = pull(mix, 2 * kBlock);
        // A change after the source exists glides over the first block; one set before
        // applies from the first sample.
        const int settled = setA && !beforeAdd ? kBlock : 0;
        for (int i = settled; i < 2 * kBlock; ++i)
            QVERIFY2(std::abs(out[size_t(i)] - expected) <= 1,
                     qPrintable(QStringLiteral("sample %1 is %2, not %3").arg(i).arg(out[size_t(i)]).arg(expected)));
    }

    void volumeIsPerIdentityForEverySource()
    {
        RemoteAudioMix mix;
        const quint64 first = mix.addSource(QStringLiteral("ana"));
        const quint64 other = mix.addSource(QStringLiteral("bruno"));
        mix.setVolume(QStringLiteral("ana"), 0.5);
        // A second track of the same participant, opened after the change.
        const quint64 second = mix.addSource(QStringLiteral("ana"));
        mix.setVolume(QStringLiteral("ANA"), 0.0); // identities are case-sensitive

        push(mix, first, constant(2 * kBlock, 1000));
        push(mix, second, constant(2 * kBlock, 100));
        push(mix, other, constant(2 * kBlock, 10));
        const auto out = pull(mix, 2 * kBlock);
        QCOMPARE(out.back(), qint16(500 + 50 + 10));
    }

    void removedSourceFadesOutThenIsGone()
    {
        RemoteAudioMix mix;
        QVERIFY(!mix.hasSources());
        const quint64 a = mix.addSource(QStringLiteral("ana"));
        const quint64 b = mix.addSource(QStringLiteral("bruno"));
        QVERIFY(mix.hasSources());
        push(mix, a, constant(3 * kBlock, 1000));
        push(mix, b, constant(3 * kBlock, 3000));
        QCOMPARE(pull(mix, kBlock).back(), qint16(4000));

        mix.removeSource(a);
        QVERIFY(mix.hasSources());
        auto out = pull(mix, kBlock);
        // A's queued samples went with it; what sounded fades out.
        QVERIFY(out.front() > 3000 && out.front() < 4000);
        QCOMPARE(out[kFade], qint16(3000));
        QCOMPARE(out.back(), qint16(3000));
        push(mix, a, constant(kBlock, 1000)); // a late push from the engine
        mix.removeSource(a);                  // and a second removal
        mix.removeSource(12345);
        QCOMPARE(pull(mix, kBlock), constant(kBlock, 3000));
        mix.removeSource(b);
        QVERIFY(!mix.hasSources());
        out = pull(mix, kBlock);
        QCOMPARE(out.back(), qint16(0));
        QCOMPARE(pull(mix, kBlock), constant(kBlock, 0));
    }

    void underrunGivesSilenceAndNeverWaits()
    {
        RemoteAudioMix mix;
        const quint64 a = mix.addSource(QStringLiteral("ana"));
        QCOMPARE(pull(mix, kBlock), constant(kBlock, 0)); // nothing yet
        push(mix, a, constant(kBlock / 2, 1000));
        auto out = pull(mix, kBlock);
        QCOMPARE(out[kBlock / 2 - 1], qint16(1000));
        // The rest fades to silence rather than stepping there.
        QVERIFY(out[kBlock / 2] > 0 && out[kBlock / 2] < 1000);
        QCOMPARE(std::vector<qint16>(out.begin() + kBlock / 2 + kFade, out.end()), constant(kBlock / 2 - kFade, 0));
        QCOMPARE(pull(mix, kBlock), constant(kBlock, 0));
        // Audio that comes back plays from the next sample, fading in.
        push(mix, a, constant(kBlock, 1000));
        out = pull(mix, kBlock);
        QVERIFY(out.front() > 0 && out.front() < 1000);
        QCOMPARE(std::vector<qint16>(out.begin() + kFade, out.end()), constant(kBlock - kFade, 1000));
    }

    // Where a participant's sound stops abruptly, the output never steps by more than a
    // full-scale fade over kFadeSamples would.
    void soundThatStopsDoesNotClick_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<bool>("removed");  // else its queue runs dry
        QTest::addColumn<bool>("comesBack"); // sound again after the dry spell
        QTest::newRow("queue runs dry") << 20000 << false << false;
        QTest::newRow("queue runs dry, negative") << -32768 << false << false;
        QTest::newRow("removed while sounding") << 20000 << true << false;
        QTest::newRow("removed at full scale") << 32767 << true << false;
        QTest::newRow("dry, then back") << 20000 << false << true;
    }

    void soundThatStopsDoesNotClick()
    {
        QFETCH(int, level);
        QFETCH(bool, removed);
        QFETCH(bool, comesBack);
        RemoteAudioMix mix;
        const quint64 a = mix.addSource(QStringLiteral("ana"));
        const quint64 steady = mix.addSource(QStringLiteral("bruno")); // another voice, steady
        push(mix, a, constant(removed ? 3 * kBlock : kBlock / 2, level));
        push(mix, steady, constant(6 * kBlock, 100));
        std::vector<qint16> out = pull(mix, kBlock / 4);
        if (removed)
            mix.removeSource(a);
        const auto rest = pull(mix, 2 * kBlock);
        out.insert(out.end(), rest.begin(), rest.end());
        if (comesBack) {
            push(mix, a, constant(kBlock, level));
            const auto back = pull(mix, kBlock);
            out.insert(out.end(), back.begin(), back.end());
        }
        int largest = 0;
        for (size_t i = 1; i < out.size(); ++i)
            largest = std::max(largest, std::abs(int(out[i]) - int(out[i - 1])));
        const int bound = 32768 / RemoteAudioMix::kFadeSamples + 2;
        QVERIFY2(largest <= bound, qPrintable(QStringLiteral("a step of %1 between two samples (bound %2)").arg(largest).arg(bound)));
        QCOMPARE(int(out.back()), comesBack ? std::clamp(level + 100, -32768, 32767) : 100);
        QCOMPARE(mix.hasSources(), true);
    }

    // After a burst the queue holds no more than the high mark, and what it keeps is the
    // newest audio.
    void burstIsCutBackToTheNewest_data()
    {
        QTest::addColumn<int>("pushes");
        QTest::addColumn<int>("perPush");
        QTest::addColumn<int>("kept");
        QTest::newRow("one block") << 1 << kBlock << kBlock;
        QTest::newRow("exactly the high mark") << 1 << kHigh << kHigh;
        QTest::newRow("one sample over") << 1 << kHigh + 1 << kTrim;
        // Cut back to 20 ms by the seventh block, then three more blocks.
        QTest::newRow("100 ms in 10 ms blocks") << 10 << kBlock << 5 * kBlock;
        QTest::newRow("a second in 10 ms blocks") << 100 << kBlock << 5 * kBlock;
        QTest::newRow("600 ms in one push") << 1 << 30000 << kTrim;
    }

    void burstIsCutBackToTheNewest()
    {
        QFETCH(int, pushes);
        QFETCH(int, perPush);
        QFETCH(int, kept);

        RemoteAudioMix mix;
        const quint64 a = mix.addSource(QStringLiteral("ana"));
        const auto all = counting(1, pushes * perPush);
        for (int i = 0; i < pushes; ++i)
            mix.push(a, all.data() + size_t(i) * size_t(perPush), perPush);
        const auto out = pull(mix, 2 * kHigh);
        const int queued = playedBeforeTheFade(out);
        QCOMPARE(queued, kept);
        // The newest samples, in order, past the cross-faded seam.
        const int seam = queued < int(all.size()) ? RemoteAudioMix::kSpliceSamples : 0;
        for (int i = seam; i < queued; ++i)
            QCOMPARE(out[size_t(i)], all[all.size() - size_t(queued) + size_t(i)]);
        // Then the last one fades out, and silence.
        QVERIFY(std::abs(out[size_t(queued)]) < std::abs(out[size_t(queued) - 1]));
        QCOMPARE(std::vector<qint16>(out.begin() + queued + kFade, out.end()), constant(2 * kHigh - queued - kFade, 0));
    }

    // Dropping audio moves the waveform forward; the seam glides instead of jumping.
    void cutBackDoesNotJump()
    {
        RemoteAudioMix mix;
        const quint64 a = mix.addSource(QStringLiteral("ana"));
        const auto ramp = counting(0, 4000);
        mix.push(a, ramp.data(), kBlock);
        const auto heard = pull(mix, kBlock / 2);
        mix.push(a, ramp.data() + kBlock, 4000 - kBlock); // the burst: cut back
        const auto after = pull(mix, kTrim);
        QCOMPARE(after.back(), qint16(3999));
        int largest = std::abs(after.front() - heard.back());
        for (size_t i = 1; i < after.size(); ++i)
            largest = std::max(largest, std::abs(after[i] - after[i - 1]));
        // Without the cross-fade the step is the whole skipped stretch (about 2500).
        QVERIFY2(largest <= 40, qPrintable(QStringLiteral("largest step %1").arg(largest)));
    }

    // An engine and an output on one clock, in various rhythms, after a burst: within a
    // few seconds the queue holds no more than the rhythm needs, without an underrun.
    // One block in 150 (every 1.5 s) may come late, too seldom for one drain window to see
    // it coming: the queue learns from the underruns to keep a cushion for it.
    void drainsTheCushionItDoesNotNeed_data()
    {
        QTest::addColumn<int>("burstMs");
        QTest::addColumn<int>("pushEveryMs");
        QTest::addColumn<int>("pullEveryMs");
        QTest::addColumn<int>("lateMs");
        QTest::newRow("10 ms in, 10 ms out, after 40 ms at once") << 40 << 10 << 10 << 0;
        QTest::newRow("10 ms in, 5 ms out, after 50 ms at once") << 50 << 10 << 5 << 0;
        QTest::newRow("10 ms in, 20 ms out, after 30 ms at once") << 30 << 10 << 20 << 0;
        QTest::newRow("40 ms in, 5 ms out, no burst") << 0 << 40 << 5 << 0;
        QTest::newRow("40 ms in, 5 ms out, after 20 ms at once") << 20 << 40 << 5 << 0;
        QTest::newRow("10 ms in, 5 ms out, now and then 8 ms late") << 40 << 10 << 5 << 8;
        QTest::newRow("10 ms in, 5 ms out, now and then 17 ms late") << 0 << 10 << 5 << 17;
    }

    void drainsTheCushionItDoesNotNeed()
    {
        QFETCH(int, burstMs);
        QFETCH(int, pushEveryMs);
        QFETCH(int, pullEveryMs);
        QFETCH(int, lateMs);
        constexpr int perMs = RemoteAudioMix::kSampleRate / 1000;
        constexpr int level = 1000;
        RemoteAudioMix mix;
        const quint64 a = mix.addSource(QStringLiteral("ana"));
        push(mix, a, constant(burstMs * perMs, level));
        const auto arrival = [&](int block) { return block * pushEveryMs + (block % 150 == 75 ? lateMs : 0); };
        int underruns = 0;
        int nextBlock = 0;
        for (int t = 0; t < 12000; ++t) {
            // Blocks in order: a late one holds back the ones behind it.
            while (arrival(nextBlock) <= t) {
                push(mix, a, constant(pushEveryMs * perMs, level));
                ++nextBlock;
            }
            if (t % pullEveryMs == 0) {
                const auto out = pull(mix, pullEveryMs * perMs);
                // A dry queue shows as a fade, then silence: anything but the level.
                if (t >= 8000)
                    underruns += int(std::count_if(out.begin(), out.end(), [](qint16 v) { return v != level; }));
            }
        }
        QCOMPARE(underruns, 0);
        const int left = playedBeforeTheFade(pull(mix, 2 * kHigh)); // after a pull: the cushion
        qInfo("cushion left: %.1f ms", double(left) / perMs);
        const int spare = lateMs ? RemoteAudioMix::kMaxSpareMs : RemoteAudioMix::kSpareMs;
        QVERIFY2(left <= (spare + pushEveryMs) * perMs, qPrintable(QStringLiteral("%1 samples").arg(left)));
    }

    // A volume change glides over one 10 ms block, from the gain heard to the new one.
    void volumeChangeGlides_data()
    {
        QTest::addColumn<double>("from");
        QTest::addColumn<double>("to");
        QTest::newRow("1 to 0") << 1.0 << 0.0;
        QTest::newRow("0 to 2") << 0.0 << 2.0;
        QTest::newRow("1 to 0.5") << 1.0 << 0.5;
        QTest::newRow("0.5 to 0.5") << 0.5 << 0.5;
    }

    void volumeChangeGlides()
    {
        QFETCH(double, from);
        QFETCH(double, to);
        constexpr int level = 10000;
        RemoteAudioMix mix;
        mix.setVolume(QStringLiteral("ana"), from);
        const quint64 a = mix.addSource(QStringLiteral("ana"));
        push(mix, a, constant(4 * kBlock, level));
        QCOMPARE(pull(mix, kBlock).back(), qint16(std::lround(level * from)));
        mix.setVolume(QStringLiteral("ana"), to);
        // Pulled in odd pieces, as an output asks: the glide does not care.
        std::vector<qint16> out = pull(mix, 7);
        const auto rest = pull(mix, 2 * kBlock - 7);
        out.insert(out.end(), rest.begin(), rest.end());
        const double perSample = std::abs(to - from) * level / kBlock;
        int previous = int(std::lround(level * from));
        for (int i = 0; i < kBlock; ++i) {
            const int step = std::abs(out[size_t(i)] - previous);
            QVERIFY2(step <= perSample + 2, qPrintable(QStringLiteral("step %1 at %2").arg(step).arg(i)));
            previous = out[size_t(i)];
        }
        QVERIFY(std::abs(out[kBlock - 1] - level * to) <= 1);
        QVERIFY(std::abs(out.back() - level * to) <= 1);
    }
    // A hand-over: the old room's source fades out over 300 ms while the new one plays;
    // the cross-fade of a held room coming back keeps the sum steady, never a gap, and
    // the fade sits on top of each identity's volume.
    void roomFadeCrossesWithoutAGap()
    {
        constexpr int level = 8000;
        constexpr int fadeSamples = RemoteAudioMix::kSampleRate / 1000 * 300;
        RemoteAudioMix mix;
        mix.setVolume(QStringLiteral("ana"), 0.5);
        const quint64 old = mix.addSource(QStringLiteral("ana"));
        const quint64 next = mix.addSource(QStringLiteral("bruno"));
        QVERIFY(!mix.sourceStarted(next));
        mix.fadeSource(next, 0, 0);
        // Both rooms deliver a block before each block the output asks for.
        const auto play = [&](int blocks) {
            std::vector<qint16> out;
            for (int b = 0; b < blocks; ++b) {
                push(mix, old, constant(kBlock, level));
                push(mix, next, constant(kBlock, level));
                const auto block = pull(mix, kBlock);
                out.insert(out.end(), block.begin(), block.end());
            }
            return out;
        };
        QCOMPARE(play(2).back(), qint16(level / 2)); // the held source is silent at once
        QVERIFY(mix.sourceStarted(next));
        mix.fadeSource(old, 0, fadeSamples);
        mix.fadeSource(next, 1, fadeSamples);
        const auto out = play(fadeSamples / kBlock + 2);
        int lowest = level;
        for (qint16 sample : out)
            lowest = std::min(lowest, int(sample));
        // From half (ana at 50 %) up to the full bruno, never below where it started.
        QVERIFY2(lowest >= level / 2 - 1, qPrintable(QString::number(lowest)));
        QVERIFY(std::abs(out[size_t(fadeSamples / 2)] - (level / 4 + level / 2)) <= 2);
        QCOMPARE(out.back(), qint16(level));
        // Unknown ids and NaN change nothing.
        mix.fadeSource(9999, 0, 10);
        mix.fadeSource(next, std::nan(""), 0);
        QCOMPARE(play(1).back(), qint16(level));
    }
};

QTEST_GUILESS_MAIN(RemoteMixCoreTest)
#include "tst_remote_mix_core.moc"
