// Voice activation frame by frame: which recorded frames reach the room, and in what order.

#include "voice/voice_gate.h"

#include <QTest>

#include <vector>

using namespace twc;

namespace {

constexpr double kThreshold = -40.0;
constexpr double kLoud = -20.0;
constexpr double kQuiet = -60.0;

// Pushes one frame per level, frame i holding the sample value i; returns the values of
// the frames sent, in the order sent.
QList<int> run(VoiceGate &gate, const QList<double> &levels, int firstId = 0)
{
    QList<int> sent;
    std::vector<qint16> frame(VoiceGate::kFrameSamples);
    for (int i = 0; i < levels.size(); ++i) {
        std::fill(frame.begin(), frame.end(), qint16(firstId + i));
        gate.push(frame.data(), int(frame.size()), levels[i], [&](const qint16 *samples, int count) {
            if (count == VoiceGate::kFrameSamples && samples[0] == samples[count - 1])
                sent.append(samples[0]);
            else
                sent.append(-1); // a frame torn or of the wrong length
        });
    }
    return sent;
}

QList<double> repeated(double level, int n)
{
    return QList<double>(n, level);
}

QList<int> ids(int from, int to)
{
    QList<int> out;
    for (int i = from; i <= to; ++i)
        out.append(i);
    return out;
}

} // namespace

class VoiceGateTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void framesSent_data()
    {
        constexpr int hold = VoiceGate::kHoldFrames;
        QTest::addColumn<QList<double>>("levels");
        QTest::addColumn<QList<int>>("sent");
        QTest::newRow("silence sends nothing") << repeated(kQuiet, 50) << QList<int>{};
        QTest::newRow("the threshold itself opens") << QList<double>{kQuiet, kThreshold, kThreshold} << QList<int>{0, 1, 2};
        QTest::newRow("a click opens nothing") << repeated(kQuiet, 3) + QList<double>{kLoud} + repeated(kQuiet, 3)
                                               << QList<int>{};
        QTest::newRow("loud frames apart do not add up") << QList<double>{kLoud, kQuiet, kLoud, kQuiet} << QList<int>{};
        // Frames 0..9 quiet, 10 and 11 loud: the gate opens on 11, and the three frames
        // before it go first, in order.
        QTest::newRow("a word's start goes first") << repeated(kQuiet, 10) + repeated(kLoud, 2) << ids(8, 11);
        QTest::newRow("a loud start has a short lead") << repeated(kLoud, 2) << QList<int>{0, 1};
        // Two loud frames, then quiet: they and the hold are sent, the next not.
        QTest::newRow("the hold after a word") << repeated(kLoud, 2) + repeated(kQuiet, hold + 5) << ids(0, hold + 1);
        // One loud frame within the hold keeps it open: no lead sent twice.
        QTest::newRow("a pause within the hold")
            << repeated(kLoud, 2) + repeated(kQuiet, 10) + QList<double>{kLoud} + repeated(kQuiet, hold + 5)
            << ids(0, 12 + hold);
        // After the gate closed, a new word brings its own lead, never frames already sent.
        QTest::newRow("two words apart") << repeated(kLoud, 2) + repeated(kQuiet, hold + 10) + repeated(kLoud, 2)
                                         << ids(0, hold + 1) + ids(hold + 10, hold + 13);
    }

    void framesSent()
    {
        QFETCH(QList<double>, levels);
        QFETCH(QList<int>, sent);
        VoiceGate gate;
        gate.setThreshold(kThreshold);
        QCOMPARE(run(gate, levels), sent);
    }

    void withoutThresholdEveryFrameGoes()
    {
        VoiceGate gate;
        QCOMPARE(run(gate, repeated(kQuiet, 5)), ids(0, 4));
        // Off after on: nothing held back is sent late.
        gate.setThreshold(kThreshold);
        QCOMPARE(run(gate, repeated(kQuiet, 5), 5), QList<int>{});
        gate.setThreshold(std::nullopt);
        QCOMPARE(run(gate, QList<double>{kQuiet}, 10), QList<int>{10});
    }

    void aNewThresholdDecidesAnew()
    {
        VoiceGate gate;
        gate.setThreshold(kThreshold);
        QCOMPARE(run(gate, QList<double>{kQuiet, kLoud, kLoud}), (QList<int>{0, 1, 2}));
        QVERIFY(gate.open());
        // Raised above the voice: closed at once, no hold of the old threshold, no old lead.
        gate.setThreshold(-10.0);
        QVERIFY(!gate.open());
        QCOMPARE(run(gate, repeated(kLoud, 3), 3), QList<int>{});
        QCOMPARE(run(gate, QList<double>{-5.0, -5.0}, 6), (QList<int>{4, 5, 6, 7}));
    }

    void aFrameOfAnotherLengthIsNotHeld()
    {
        VoiceGate gate;
        gate.setThreshold(kThreshold);
        QList<int> sent;
        const auto collect = [&](const qint16 *samples, int count) { sent.append(count == VoiceGate::kFrameSamples ? samples[0] : -count); };
        std::vector<qint16> full(VoiceGate::kFrameSamples, 1), shortFrame(100, 2), loud(VoiceGate::kFrameSamples, 3),
            louder(VoiceGate::kFrameSamples, 4);
        gate.push(full.data(), int(full.size()), kQuiet, collect);
        gate.push(shortFrame.data(), int(shortFrame.size()), kQuiet, collect);
        gate.push(loud.data(), int(loud.size()), kLoud, collect);
        gate.push(louder.data(), int(louder.size()), kLoud, collect);
        QCOMPARE(sent, (QList<int>{3, 4}));
    }
};

QTEST_GUILESS_MAIN(VoiceGateTest)
#include "tst_voice_gate.moc"
