// Our own recording stream on a real PulseAudio: frames of the size asked for carrying the
// microphone, whatever fragment the server hands over, a server that dies or stalls told
// once and never holding the caller, and nothing called after the recording is closed.

#include "state/failure.h"
#include "support/voice/voice_stack.h"
#include "voice/level_meter.h"
#include "voice/platform/pulse/connection.h"

#include <QElapsedTimer>
#include <QTest>
#include <QThread>

#include <atomic>
#include <csignal>
#include <mutex>
#include <vector>

using namespace twc;
using namespace twc::test::voice;

namespace {

constexpr int kFrame = 480;

// What the recording's thread hands over, read from the test's thread.
struct Collected {
    std::mutex mutex;
    QByteArray audio;
    int frames = 0;
    int wrongSizes = 0;
    std::atomic<int> failures{0};
    std::atomic<int> callsAfterClose{0};
    std::atomic<bool> closed{false};

    pulse::Recording::Frames onFrames()
    {
        return [this](qint16 *samples, int count) {
            if (closed)
                ++callsAfterClose;
            std::lock_guard lock(mutex);
            ++frames;
            wrongSizes += count != kFrame;
            audio.append(reinterpret_cast<const char *>(samples), qsizetype(count) * 2);
        };
    }
    pulse::Recording::Failed onFailed()
    {
        return [this](const QString &) {
            if (closed)
                ++callsAfterClose;
            ++failures;
        };
    }
    int frameCount()
    {
        std::lock_guard lock(mutex);
        return frames;
    }
};

} // namespace

class PulseRecordingTest : public QObject {
    Q_OBJECT

    PulseAudioDaemon m_pulse;

    void signalDaemon(int sig)
    {
        const qint64 pid = m_pulse.pid();
        QVERIFY(pid > 0);
        QCOMPARE(::kill(pid_t(pid), sig), 0);
    }

private Q_SLOTS:
    // Pieces of any size (a fragment the server chose, a backlog after a stall, a hole of
    // silence cut in parts) come out as whole frames, in order, none lost or repeated; what
    // does not fill a frame waits for the next piece.
    void splitterKeepsOrder_data()
    {
        QTest::addColumn<QList<int>>("pieces");
        QTest::newRow("one frame each") << QList<int>{kFrame, kFrame, kFrame};
        QTest::newRow("two frames each") << QList<int>{2 * kFrame, 2 * kFrame};
        QTest::newRow("odd sizes") << QList<int>{1000, 1000, 881, 7};
        QTest::newRow("smaller than a frame") << QList<int>(3 * kFrame / 7 + 1, 7);
        QTest::newRow("a backlog at once") << QList<int>{10 * kFrame + 13, kFrame - 13};
    }

    void splitterKeepsOrder()
    {
        QFETCH(QList<int>, pieces);
        pulse::FrameSplitter splitter(kFrame);
        std::vector<qint16> out;
        int wrongSizes = 0;
        qint16 next = 0;
        int total = 0;
        for (int size : pieces) {
            std::vector<qint16> piece(static_cast<std::size_t>(size));
            for (qint16 &s : piece)
                s = next++;
            total += size;
            splitter.take(piece.data(), size, [&](qint16 *samples, int count) {
                wrongSizes += count != kFrame;
                out.insert(out.end(), samples, samples + count);
            });
        }
        QCOMPARE(wrongSizes, 0);
        QCOMPARE(int(out.size()), total / kFrame * kFrame);
        for (std::size_t i = 0; i < out.size(); ++i)
            if (out[i] != qint16(i))
                QFAIL(qPrintable(QStringLiteral("sample %1 is %2").arg(i).arg(out[i])));
    }

    void init()
    {
        m_pulse.start();
        m_pulse.playTone(QString::fromLatin1(PulseAudioDaemon::kFeedA), 440);
    }

    void cleanup() { m_pulse.stop(); }

    // One frame a fragment, and several: the server grants the fragment asked for, and
    // every frame keeps its size and carries the tone.
    void framesCarryTheChosenInput_data()
    {
        QTest::addColumn<int>("framesPerFragment");
        QTest::newRow("10 ms fragments") << 1;
        QTest::newRow("20 ms fragments") << 2;
        QTest::newRow("50 ms fragments") << 5;
    }

    void framesCarryTheChosenInput()
    {
        QFETCH(int, framesPerFragment);
        Collected got;
        {
            pulse::Recording recording(PulseAudioDaemon::kMicA, "Voix", kFrame, framesPerFragment, got.onFrames(),
                                       got.onFailed());
            QCOMPARE(recording.fragmentSamples(), kFrame * framesPerFragment);
            QTRY_VERIFY_WITH_TIMEOUT(got.frameCount() >= 150, 10000);
        }
        // Closed once the recording is gone: frames may still come while it closes.
        got.closed = true;
        QTest::qWait(50);
        QCOMPARE(got.wrongSizes, 0);
        QCOMPARE(got.failures.load(), 0);
        QCOMPARE(got.callsAfterClose.load(), 0);
        // The first frames may be from before the tone reached the microphone.
        const QByteArray last = got.audio.right(100 * kFrame * 2);
        QVERIFY2(std::abs(dominantFrequency(last, pulse::Recording::kSampleRate) - 440) < 15,
                 qPrintable(QString::number(dominantFrequency(last, pulse::Recording::kSampleRate))));
    }

    // The server dies right after a stall, when it hands over its backlog in large blocks:
    // the moment the library's simple interface deadlocked on. Several rounds, each told
    // once, and closing returns.
    void serverDyingMidBurstIsToldOnce_data()
    {
        QTest::addColumn<int>("stallMs");
        QTest::newRow("no stall") << 0;
        QTest::newRow("stalled 300 ms") << 300;
        QTest::newRow("stalled 1 s") << 1000;
    }

    void serverDyingMidBurstIsToldOnce()
    {
        QFETCH(int, stallMs);
        for (int round = 0; round < 3; ++round) {
            if (round > 0) {
                m_pulse.start();
                m_pulse.playTone(QString::fromLatin1(PulseAudioDaemon::kFeedA), 440);
            }
            Collected got;
            auto recording =
                std::make_unique<pulse::Recording>(QByteArray(), "Voix", kFrame, 2, got.onFrames(), got.onFailed());
            QTRY_VERIFY_WITH_TIMEOUT(got.frameCount() >= 20, 10000);
            if (stallMs > 0) {
                signalDaemon(SIGSTOP);
                QTest::qWait(stallMs);
                signalDaemon(SIGCONT);
                QThread::msleep(5);
            }
            signalDaemon(SIGKILL);
            QTRY_COMPARE_WITH_TIMEOUT(got.failures.load(), 1, 5000);
            recording.reset();
            got.closed = true;
            QTest::qWait(50);
            QCOMPARE(got.failures.load(), 1);
            QCOMPARE(got.callsAfterClose.load(), 0);
            m_pulse.stop();
        }
    }

    // A server that takes the connection but never answers (stopped, or shutting down) is
    // given up on with the reason, instead of holding the caller for good.
    void unansweringServerIsGivenUp()
    {
        signalDaemon(SIGSTOP);
        Collected got;
        bool refused = false;
        try {
            pulse::Recording recording(QByteArray(), "Voix", kFrame, 2, got.onFrames(), got.onFailed());
        } catch (const AudioUnavailable &e) {
            refused = !e.description().isEmpty();
        }
        signalDaemon(SIGCONT);
        QVERIFY(refused);
        // Once it answers again, a recording opens.
        pulse::Recording recording(QByteArray(), "Voix", kFrame, 2, got.onFrames(), got.onFailed());
        QTRY_VERIFY_WITH_TIMEOUT(got.frameCount() > 0, 10000);
    }

    // An input that is not there is refused at once with the server's words; the level
    // meter says the same.
    void missingInputIsRefused()
    {
        Collected got;
        QVERIFY_THROWS_EXCEPTION(AudioUnavailable,
                                 pulse::Recording("twc_no_such_mic", "Voix", kFrame, 2, got.onFrames(), got.onFailed()));
        QVERIFY_THROWS_EXCEPTION(Failure, openSystemLevelMeter(QStringLiteral("twc_no_such_mic")));
        QCOMPARE(got.frameCount(), 0);
    }

    // The level meter rides on the same recording: it reports the tone's level and is told
    // when the server goes.
    void levelMeterReportsAndLosesTheServer()
    {
        auto meter = openSystemLevelMeter(QString::fromLatin1(PulseAudioDaemon::kMicA));
        double loudest = -100;
        QString failure;
        connect(meter.get(), &MicrophoneLevelMeter::level, this, [&](double dbfs) { loudest = std::max(loudest, dbfs); });
        connect(meter.get(), &MicrophoneLevelMeter::failed, this, [&](const QString &why) { failure = why; });
        QTRY_VERIFY_WITH_TIMEOUT(loudest > -30, 10000);
        m_pulse.stop();
        QTRY_VERIFY_WITH_TIMEOUT(!failure.isEmpty(), 5000);
        meter->close();
    }
};

QTEST_GUILESS_MAIN(PulseRecordingTest)
#include "tst_pulse_recording.moc"
