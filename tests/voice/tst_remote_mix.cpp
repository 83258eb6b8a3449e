// The room's mix played through a real PulseAudio daemon: what reaches the default sink
// at each participant's volume, other playback left as it is, the delay added, and a sound
// server that goes away.

#include "support/console_lines.h"
#include "support/voice/voice_stack.h"
#include "voice/application_volume.h"
#include "voice/remote_audio_output.h"
#include "voice/remote_mix.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

using namespace twc;
using namespace twc::test::voice;
using twc::test::ConsoleLines;

namespace {

constexpr double kA = 440;  // Ana's voice
constexpr double kB = 1000; // Bruno's
constexpr double kAmplitude = 0.2;
constexpr double kToleranceDb = 1.5;
// Long enough for the mix's queues to settle (one drain window) before measuring.
constexpr int kSettleMs = 1200;

// Stands in for the engine: one 10 ms block per source every 10 ms, from its own thread.
class ToneFeeder {
public:
    explicit ToneFeeder(std::shared_ptr<RemoteAudioMix> mix)
        : m_mix(std::move(mix))
    {
    }
    ~ToneFeeder()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    // Before start().
    quint64 add(const QString &identity, double frequency, bool audible = true)
    {
        auto tone = std::make_unique<Tone>();
        tone->source = m_mix->addSource(identity);
        tone->frequency = frequency;
        tone->audible = audible;
        m_tones.push_back(std::move(tone));
        return m_tones.back()->source;
    }
    void setAudible(quint64 source, bool audible)
    {
        for (auto &tone : m_tones) {
            if (tone->source == source)
                tone->audible = audible;
        }
    }
    void start()
    {
        m_thread = std::thread([this] {
            constexpr int n = RemoteAudioMix::kSampleRate / 100;
            std::vector<qint16> block(n);
            auto next = std::chrono::steady_clock::now();
            while (!m_stop) {
                for (auto &tone : m_tones) {
                    const bool audible = tone->audible;
                    for (int i = 0; i < n; ++i, ++tone->position) {
                        const double x = std::sin(2 * M_PI * tone->frequency * double(tone->position) / RemoteAudioMix::kSampleRate);
                        block[size_t(i)] = audible ? qint16(std::lround(kAmplitude * 32767 * x)) : 0;
                    }
                    m_mix->push(tone->source, block.data(), n);
                }
                next += std::chrono::milliseconds(10);
                std::this_thread::sleep_until(next);
            }
        });
    }

private:
    struct Tone {
        quint64 source = 0;
        double frequency = 0;
        std::atomic<bool> audible{true};
        qint64 position = 0;
    };
    std::shared_ptr<RemoteAudioMix> m_mix;
    std::vector<std::unique_ptr<Tone>> m_tones;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Another playback stream of this very process, without our mark.
class OtherOwnStream {
public:
    explicit OtherOwnStream(const char *name)
    {
        const pa_sample_spec format{PA_SAMPLE_S16LE, 48000, 1};
        int error = 0;
        m_stream = pa_simple_new(nullptr, "Moteur (essai)", PA_STREAM_PLAYBACK, nullptr, name, &format, nullptr, nullptr, &error);
    }
    ~OtherOwnStream()
    {
        if (m_stream)
            pa_simple_free(m_stream);
    }
    bool ok() const { return m_stream != nullptr; }

private:
    pa_simple *m_stream = nullptr;
};

struct SinkInput {
    QString index;
    QString mediaName;
    QString pid;
    QString role;
    bool muted = false;
};

} // namespace

class RemoteMixTest : public QObject {
    Q_OBJECT

    PulseAudioDaemon m_pulse;
    const QString m_sink = QString::fromLatin1(PulseAudioDaemon::kOutA); // the default sink

    // Every playback stream on the server, by media name.
    QHash<QString, SinkInput> sinkInputs() const
    {
        QHash<QString, SinkInput> out;
        SinkInput current;
        bool any = false;
        const auto flush = [&] {
            if (any)
                out.insert(current.mediaName, current);
            current = {};
        };
        static const QRegularExpression property(QStringLiteral("^([\\w.]+) = \"(.*)\"$"));
        for (const QString &raw : m_pulse.pactl({QStringLiteral("list"), QStringLiteral("sink-inputs")}).split(u'\n')) {
            const QString line = raw.trimmed();
            if (line.startsWith(QLatin1String("Sink Input #"))) {
                flush();
                any = true;
                current.index = line.mid(12);
            } else if (line == QLatin1String("Mute: yes")) {
                current.muted = true;
            } else if (const auto m = property.match(line); m.hasMatch()) {
                if (m.captured(1) == QLatin1String("media.name"))
                    current.mediaName = m.captured(2);
                else if (m.captured(1) == QLatin1String("application.process.id"))
                    current.pid = m.captured(2);
                else if (m.captured(1) == QLatin1String(RemoteAudioOutput::kRoleProperty))
                    current.role = m.captured(2);
            }
        }
        flush();
        return out;
    }

    std::pair<double, double> bands() const
    {
        const QByteArray audio = m_pulse.record(m_sink, 1.0);
        return {toneLevelDb(audio, 48000, kA), toneLevelDb(audio, 48000, kB)};
    }

    double band(double frequency) const { return toneLevelDb(m_pulse.record(m_sink, 1.0), 48000, frequency); }

    // From a silent source's first audible block pushed to hearing its 700 Hz on the sink's
    // monitor, over five runs (the recorder adds up to 10 ms); -1 if one was not heard.
    qint64 medianDelayMs(ToneFeeder &feeder, quint64 source, QList<qint64> *runs = nullptr) const
    {
        QList<qint64> delays;
        for (int run = 0; run < 5; ++run) {
            feeder.setAudible(source, false);
            QTest::qWait(200);
            const qint64 delay = m_pulse.toneDelayMs(m_sink, 700, [&] { feeder.setAudible(source, true); }, 2000);
            if (delay < 0)
                return -1;
            delays << delay;
        }
        std::sort(delays.begin(), delays.end());
        if (runs)
            *runs = delays;
        return delays[delays.size() / 2];
    }

private Q_SLOTS:
    void initTestCase()
    {
        for (const char *tool : {"pulseaudio", "pactl", "parecord"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QFAIL(qPrintable(QStringLiteral("missing: %1; run scripts/install-deps.sh").arg(QLatin1String(tool))));
        }
        guarded([&] { m_pulse.start(); });
    }

    void cleanupTestCase() { m_pulse.stop(); }

    void unreachableOutputGivesNone_data()
    {
        QTest::addColumn<bool>("noServer");
        QTest::addColumn<QString>("outputName");
        QTest::newRow("no sound server") << true << QString();
        QTest::newRow("unknown output") << false << QStringLiteral("twc_no_such_sink");
    }

    void unreachableOutputGivesNone()
    {
        QFETCH(bool, noServer);
        QFETCH(QString, outputName);
        const QByteArray saved = qgetenv("PULSE_SERVER");
        if (noServer)
            qputenv("PULSE_SERVER", "unix:" + QDir::tempPath().toUtf8() + "/twc-no-such-pulse-socket");
        ConsoleLines console;
        auto output = openRemoteAudioOutput(std::make_shared<RemoteAudioMix>(), outputName);
        qputenv("PULSE_SERVER", saved);
        QVERIFY(!output);
        QCOMPARE(console.lines().size(), 1);
        QVERIFY2(console.lines().first().startsWith(QStringLiteral("Voix de la salle : ")), qPrintable(console.lines().first()));
        QVERIFY(!sinkInputs().contains(QStringLiteral("Voix de la salle")));
    }

    void namedOutputIsUsed()
    {
        guarded([&] {
            auto mix = std::make_shared<RemoteAudioMix>();
            const QString outB = QString::fromLatin1(PulseAudioDaemon::kOutB);
            auto output = openRemoteAudioOutput(mix, outB);
            QVERIFY(output);
            ToneFeeder feeder(mix);
            feeder.add(QStringLiteral("ana"), kA);
            feeder.start();
            QTest::qWait(kSettleMs);
            const QByteArray onB = m_pulse.record(outB, 0.5);
            const QByteArray onA = m_pulse.record(m_sink, 0.5);
            qInfo("named output: %.2f dBFS there, %.2f dBFS on the default", toneLevelDb(onB, 48000, kA), toneLevelDb(onA, 48000, kA));
            QVERIFY(toneLevelDb(onB, 48000, kA) > -20);
            QVERIFY(toneLevelDb(onA, 48000, kA) < -90);
        });
    }

    // Each participant's volume changes their band only: 0.5 is -6 dB, 2 is +6 dB, 0 is
    // silent; the other participant stays where it was.
    void volumeChangesOnlyThatParticipant_data()
    {
        QTest::addColumn<double>("volume");
        QTest::addColumn<double>("changeDb"); // NaN: silent
        QTest::newRow("50 %") << 0.5 << -6.02;
        QTest::newRow("0 %") << 0.0 << qQNaN();
        QTest::newRow("200 %") << 2.0 << 6.02;
        QTest::newRow("100 %") << 1.0 << 0.0;
    }

    void volumeChangesOnlyThatParticipant()
    {
        QFETCH(double, volume);
        QFETCH(double, changeDb);
        guarded([&] {
            auto mix = std::make_shared<RemoteAudioMix>();
            auto output = openRemoteAudioOutput(mix);
            QVERIFY(output);
            ToneFeeder feeder(mix);
            feeder.add(QStringLiteral("ana"), kA);
            feeder.add(QStringLiteral("bruno"), kB);
            feeder.start();
            QTest::qWait(kSettleMs);

            const auto [a0, b0] = bands();
            qInfo("both at 100 %%: %.2f dBFS at %.0f Hz, %.2f dBFS at %.0f Hz", a0, kA, b0, kB);
            const double expected = 20 * std::log10(kAmplitude);
            QVERIFY2(std::abs(a0 - expected) < kToleranceDb && std::abs(b0 - expected) < kToleranceDb,
                     qPrintable(QStringLiteral("%1 and %2 dBFS, not %3").arg(a0).arg(b0).arg(expected)));

            mix->setVolume(QStringLiteral("ana"), volume);
            QTest::qWait(100);
            const auto [a1, b1] = bands();
            qInfo("ana at %.0f %%: %.2f dB at %.0f Hz (%.2f dBFS), %+.2f dB at %.0f Hz", volume * 100, a1 - a0, kA, a1,
                  b1 - b0, kB);
            if (std::isnan(changeDb))
                QVERIFY2(a1 < -60, qPrintable(QStringLiteral("%1 dBFS").arg(a1)));
            else
                QVERIFY2(std::abs(a1 - a0 - changeDb) <= kToleranceDb, qPrintable(QStringLiteral("%1 dB").arg(a1 - a0)));
            QVERIFY2(std::abs(b1 - b0) <= kToleranceDb, qPrintable(QStringLiteral("%1 dB").arg(b1 - b0)));
        });
    }

    // The launcher's global volume sets every stream of the process: the mix's too.
    void globalVolumeReachesTheMix()
    {
        guarded([&] {
            auto mix = std::make_shared<RemoteAudioMix>();
            auto output = openRemoteAudioOutput(mix);
            QVERIFY(output);
            ToneFeeder feeder(mix);
            feeder.add(QStringLiteral("ana"), kA);
            feeder.start();
            QTest::qWait(kSettleMs);
            const double before = bands().first;
            auto global = makeApplicationVolume();
            global->set(0.5);
            QTest::qWait(300);
            const double after = bands().first;
            global->set(1.0);
            qInfo("global volume at 50 %%: %+.2f dB", after - before);
            QVERIFY2(std::abs(after - before + 6.02) <= kToleranceDb, qPrintable(QStringLiteral("%1 dB").arg(after - before)));
        });
    }

    void otherPlaybackIsLeftAsItIs()
    {
        guarded([&] {
            const QString pid = QString::number(QCoreApplication::applicationPid());
            const QString stranger = QString::fromLatin1(PulseAudioDaemon::kOutB);
            m_pulse.playTone(stranger, 300); // another program's stream
            OtherOwnStream other("Autre lecture");
            QVERIFY(other.ok());
            QTRY_VERIFY(sinkInputs().contains(QStringLiteral("Autre lecture")));

            auto output = openRemoteAudioOutput(std::make_shared<RemoteAudioMix>());
            QVERIFY(output);
            QTest::qWait(300);
            auto streams = sinkInputs();
            const SinkInput mine = streams.value(QStringLiteral("Voix de la salle"));
            QCOMPARE(mine.pid, pid); // what the device monitor and the global volume go by
            QCOMPARE(mine.role, QLatin1String(RemoteAudioOutput::kRoleValue));
            QVERIFY(!mine.muted);
            QVERIFY(!streams.value(QStringLiteral("Autre lecture")).muted);
            const auto all = streams.values();
            QVERIFY(std::none_of(all.begin(), all.end(), [](const SinkInput &s) { return s.muted; }));

            output.reset();
            streams = sinkInputs();
            QVERIFY(!streams.contains(QStringLiteral("Voix de la salle")));
            QVERIFY(!streams.value(QStringLiteral("Autre lecture")).muted);
            m_pulse.stopTone(stranger);
        });
    }

    // From the first audible block pushed to hearing it on the sink's monitor.
    void addedDelayIsMeasured()
    {
        guarded([&] {
            auto mix = std::make_shared<RemoteAudioMix>();
            auto output = openRemoteAudioOutput(mix);
            QVERIFY(output);
            ToneFeeder feeder(mix);
            const quint64 source = feeder.add(QStringLiteral("ana"), 700, false);
            feeder.start();
            QTest::qWait(kSettleMs);
            QList<qint64> delays;
            const qint64 median = medianDelayMs(feeder, source, &delays);
            QVERIFY2(median >= 0, "the tone was not heard");
            QStringList runs;
            for (qint64 d : delays)
                runs << QString::number(d);
            qInfo("push to sink monitor: median %lld ms (runs %s; the recorder adds up to 10 ms)", median,
                  qPrintable(runs.join(QStringLiteral(", "))));
        });
    }

    // The output's thread held up (as a busy machine does) empties the stream: each time,
    // the buffer grows by 10 ms, up to 60 ms; the sound goes on at its level, later.
    void stallsGrowTheBufferUpToItsCap()
    {
        guarded([&] {
            auto mix = std::make_shared<RemoteAudioMix>();
            std::atomic<bool> stall{false};
            mix->setListener([&](const qint16 *, int) {
                if (stall.exchange(false))
                    std::this_thread::sleep_for(std::chrono::milliseconds(80));
            });
            auto output = openRemoteAudioOutput(mix);
            QVERIFY(output);
            ToneFeeder feeder(mix);
            const quint64 source = feeder.add(QStringLiteral("ana"), 700, false);
            feeder.start();
            QTest::qWait(kSettleMs);
            const qint64 before = medianDelayMs(feeder, source);
            QVERIFY2(before >= 0, "the tone was not heard");
            ConsoleLines console;
            for (int i = 0; i < 6; ++i) {
                stall = true;
                QTRY_VERIFY(!stall);
                QTest::qWait(400);
            }
            QStringList grown;
            for (const QString &line : console.lines()) {
                if (line.startsWith(QStringLiteral("Voix de la salle : le système a attendu le son")))
                    grown << line.section(QStringLiteral("porté à "), 1);
            }
            QCOMPARE(grown, QStringList({QStringLiteral("30 ms."), QStringLiteral("40 ms."), QStringLiteral("50 ms."),
                                         QStringLiteral("60 ms.")}));
            QTest::qWait(kSettleMs);
            const qint64 after = medianDelayMs(feeder, source);
            qInfo("push to sink monitor: %lld ms at first, %lld ms once grown", before, after);
            QVERIFY2(after >= before + 20, qPrintable(QStringLiteral("%1 ms, then %2 ms").arg(before).arg(after)));
            feeder.setAudible(source, true);
            QTest::qWait(300);
            const double level = band(700);
            QVERIFY2(std::abs(level - 20 * std::log10(kAmplitude)) < kToleranceDb, qPrintable(QStringLiteral("%1 dBFS").arg(level)));
            mix->setListener({});
        });
    }

    // Last: the server goes away under an open output.
    void serverGoingAwayEndsTheStreamQuietly()
    {
        guarded([&] {
            auto mix = std::make_shared<RemoteAudioMix>();
            auto output = openRemoteAudioOutput(mix);
            QVERIFY(output);
            ToneFeeder feeder(mix);
            feeder.add(QStringLiteral("ana"), kA);
            feeder.start();
            QTest::qWait(200);
            ConsoleLines console;
            m_pulse.stop();
            QTRY_VERIFY(!console.lines().isEmpty());
            qInfo("%s", qPrintable(console.lines().join(u'\n')));
            QVERIFY(console.lines().first().startsWith(QStringLiteral("Voix de la salle : serveur de son perdu")));
            QTest::qWait(100); // the engine still pushes
            output.reset();
            QVERIFY(mix->hasSources());
        });
    }
};

QTEST_GUILESS_MAIN(RemoteMixTest)
#include "tst_remote_mix.moc"
