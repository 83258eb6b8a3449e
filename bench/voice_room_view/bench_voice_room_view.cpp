// Times two things the player perceives, on the real stack (scripted HTTPS backend, the
// LiveKit engine, livekit-server on loopback, PulseAudio null devices, bots on LiveKit's
// Python SDK), beside the SDK's own figures from the same run:
//   - a bot starts or stops speaking -> the page state shows it speaking / not speaking;
//   - mouth-to-ear: a bot's tone starts -> it sounds on the launcher's output (the sink's
//     monitor), with the output volume at 100 % and at 50 %: the difference is what the
//     volume path adds. The SDK bot that listens in the same room gives its own figure,
//     twice: when a frame reaches it, and played to a sink of its own through a stream of
//     the latency our room sound starts with (device included, as ours). Then with the
//     speaker alone at 50 % (the player's volume for that participant).
//
//   bench_voice_room_view [runs]      (default 7; tools as for the voice tests)

#include "support/page_fixture.h"
#include "support/voice/voice_stack.h"
#include "voice/engine/livekit_voice_facility.h"
#include "voice/participants.h"
#include "voice_bench.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>

using namespace twc;
using namespace twc::test;
using namespace twc::test::voice;

namespace {

const QString kEventToken = QStringLiteral("bench-event-token");
const QString kLogin = QStringLiteral("bench-player");
const QString kRoom = QStringLiteral("bench_room");
const QString kSpeaker = QStringLiteral("speaker");

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n == 0 ? 0 : (n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

bool speaking(const LauncherHomePageState &s, const QString &identity)
{
    for (const VoiceParticipant &p : s.roomPanel()->participantModel()->people()) {
        if (p.identity == identity)
            return p.speaking;
    }
    return false;
}

// Wall-clock ms at which the voice session first notified a state where pred holds, or -1.
template <typename Pred>
qint64 shownAt(LauncherHomePageState &s, Pred pred, int timeoutMs)
{
    qint64 at = -1;
    QEventLoop loop;
    const auto connection = QObject::connect(s.voice(), &VoiceSession::changed, &loop, [&] {
        if (at < 0 && pred()) {
            at = nowMs();
            loop.quit();
        }
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    if (!pred())
        loop.exec();
    else
        at = nowMs();
    QObject::disconnect(connection);
    return at;
}

// Records a sink's monitor until a sound louder than threshold (RMS over 2.5 ms) starts;
// returns its wall-clock ms, or -1. The trigger runs once recording is under way.
template <typename Trigger>
qint64 onsetOnMonitor(const QString &sink, double threshold, Trigger trigger, int timeoutMs = 5000)
{
    QProcess recorder;
    recorder.start(QStringLiteral("parecord"),
                   {QStringLiteral("--device=") + sink + QStringLiteral(".monitor"), QStringLiteral("--raw"),
                    QStringLiteral("--format=s16le"), QStringLiteral("--rate=48000"), QStringLiteral("--channels=1"),
                    QStringLiteral("--latency-msec=5")});
    if (!recorder.waitForStarted(10000))
        throw std::runtime_error("parecord did not start");
    // Let what was buffered before pass.
    QDeadlineTimer warmUp(300);
    while (!warmUp.hasExpired()) {
        recorder.waitForReadyRead(10);
        recorder.readAllStandardOutput();
    }
    trigger();
    constexpr int block = 120; // 2.5 ms
    QByteArray pending;
    QDeadlineTimer deadline(timeoutMs);
    qint64 onset = -1;
    while (onset < 0 && !deadline.hasExpired()) {
        recorder.waitForReadyRead(5);
        const QByteArray chunk = recorder.readAllStandardOutput();
        if (chunk.isEmpty())
            continue;
        const qint64 arrived = nowMs();
        pending += chunk;
        const auto *samples = reinterpret_cast<const qint16 *>(pending.constData());
        const int n = int(pending.size() / 2);
        int start = 0;
        for (; start + block <= n; start += block) {
            double energy = 0;
            for (int i = start; i < start + block; ++i)
                energy += double(samples[i]) * samples[i];
            if (std::sqrt(energy / block) / 32768.0 > threshold) {
                // The samples from this block on had played by the time the chunk arrived.
                onset = arrived - qint64((n - start) / 48);
                break;
            }
        }
        pending = pending.mid(qsizetype(start) * 2);
    }
    recorder.kill();
    recorder.waitForFinished(3000);
    return onset;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
    if (!bench::voiceToolsReady(TWC_LIVEKIT_ENGINE_FILE))
        return 2;
    try {
        PulseAudioDaemon pulse;
        pulse.start();
        LiveKitServer server;
        server.start();
        HttpsTestServer backend;
        auto voice = makeLiveKitVoiceFacility();

        BotParticipant speaker;
        speaker.start();
        speaker.join(server.url(), server.namedToken(kRoom, kSpeaker, QStringLiteral("Orateur")));
        speaker.publishTone(440, 0.0, 40);
        BotParticipant listener;
        listener.start();
        listener.join(server.url(), server.namedToken(kRoom, QStringLiteral("listener"), QStringLiteral("Écoute")));

        PageFixture page(backend.baseUrl(), voice);
        page.signIn(kEventToken, kLogin);
        QCoro::waitFor(page.state->voice()->onAutoConnectVoiceChanged(false));
        backend.script("/api/voice_presence_status.php", ScriptedReply::json(presenceJson(true, kRoom)));
        backend.script("/api/livekit_token.php",
                       ScriptedReply::json(tokenJson(server.url(), server.token(kRoom, kLogin), kRoom, kLogin)));
        QCoro::waitFor(page.state->voice()->syncVoiceRoomWithLuanti());
        LauncherHomePageState &s = *page.state;
        if (!s.voice()->voiceConnected())
            throw std::runtime_error(("join failed: " + s.voice()->voiceStatus()).toStdString());
        QThread::msleep(1500); // subscriptions settle
        const QString sink = QString::fromLatin1(PulseAudioDaemon::kOutA);

        // The SDK listener also plays what it hears, as a desktop client would, to a sink of
        // its own, with the whole latency our room sound starts with.
        const QString sdkSink = QString::fromLatin1(PulseAudioDaemon::kOutB);
        listener.playTo(sdkSink, kSpeaker, 20);

        QList<double> on, off, sdkEar, sdkDevice, ear100, ear50, earPerson50;
        std::printf("run  speaking-on  speaking-off  sdk-ear  sdk-ear@device  ear@100%%  ear@50%%  ear@speaker-50%%   (ms)\n");
        for (int run = 0; run < runs; ++run) {
            // Speaking indicator, and the SDK listener's mouth-to-ear of the same speech.
            s.roomPanel()->onOutputVolumeChanged(1.0);
            qint64 started = 0;
            const qint64 heardAt100 = onsetOnMonitor(sink, 0.02, [&] { started = speaker.setToneLevel(0.3); });
            const qint64 shown = shownAt(s, [&] { return speaking(s, kSpeaker); }, 10000);
            const qint64 sdk = listener.firstAudioAfter(kSpeaker, started, 0.02);
            QThread::msleep(1000);
            const qint64 stopped = speaker.setToneLevel(0.0);
            const qint64 hidden = shownAt(s, [&] { return !speaking(s, kSpeaker); }, 10000);
            QThread::msleep(1500);

            s.roomPanel()->onOutputVolumeChanged(0.5);
            QThread::msleep(200);
            qint64 started50 = 0;
            const qint64 heardAt50 = onsetOnMonitor(sink, 0.02, [&] { started50 = speaker.setToneLevel(0.3); });
            QThread::msleep(800);
            speaker.setToneLevel(0.0);
            QThread::msleep(1500);

            s.roomPanel()->onOutputVolumeChanged(1.0);
            voice->setParticipantVolume(kSpeaker, 0.5);
            QThread::msleep(200);
            qint64 startedPerson = 0;
            const qint64 heardPerson = onsetOnMonitor(sink, 0.02, [&] { startedPerson = speaker.setToneLevel(0.3); });
            QThread::msleep(800);
            speaker.setToneLevel(0.0);
            voice->setParticipantVolume(kSpeaker, 1.0);
            QThread::msleep(1500);

            qint64 startedSdk = 0;
            const qint64 heardSdk = onsetOnMonitor(sdkSink, 0.02, [&] { startedSdk = speaker.setToneLevel(0.3); });
            QThread::msleep(800);
            speaker.setToneLevel(0.0);
            QThread::msleep(1500);

            const auto delay = [](qint64 at, qint64 from) { return at < 0 ? -1.0 : double(at - from); };
            const double row[] = {delay(shown, started), delay(hidden, stopped), delay(sdk, started),
                                  delay(heardSdk, startedSdk), delay(heardAt100, started),
                                  delay(heardAt50, started50), delay(heardPerson, startedPerson)};
            std::printf("%3d  %11.0f  %12.0f  %7.0f  %14.0f  %8.0f  %7.0f  %15.0f\n", run + 1, row[0], row[1], row[2],
                        row[3], row[4], row[5], row[6]);
            std::fflush(stdout);
            const auto keep = [](QList<double> &list, double value) {
                if (value >= 0)
                    list << value;
            };
            keep(on, row[0]);
            keep(off, row[1]);
            keep(sdkEar, row[2]);
            keep(sdkDevice, row[3]);
            keep(ear100, row[4]);
            keep(ear50, row[5]);
            keep(earPerson50, row[6]);
        }
        std::printf("\nmedians over %d runs (ms)\n", runs);
        std::printf("  speaking shown after speech starts    %6.0f\n", median(on));
        std::printf("  speaking cleared after speech ends    %6.0f\n", median(off));
        std::printf("  SDK bot: mouth-to-ear (its receive)   %6.0f\n", median(sdkEar));
        std::printf("  SDK bot: played at 20 ms, on its sink %6.0f\n", median(sdkDevice));
        std::printf("  launcher: mouth-to-ear at 100 %%       %6.0f\n", median(ear100));
        std::printf("  launcher: mouth-to-ear at 50 %%        %6.0f\n", median(ear50));
        std::printf("  added by the volume path (50 - 100)   %6.0f\n", median(ear50) - median(ear100));
        std::printf("  launcher: speaker alone at 50 %%       %6.0f\n", median(earPerson50));
        std::printf("  launcher minus the SDK bot at 100 %%   %6.0f\n", median(ear100) - median(sdkEar));
        std::printf("  launcher / the SDK bot played         %6.2f\n", median(ear100) / median(sdkDevice));
        QCoro::waitFor(s.voice()->disconnectVoice());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_voice_room_view: %s\n", e.what());
        return 1;
    }
    return 0;
}
