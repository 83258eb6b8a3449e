// Times our room client against LiveKit's own Python SDK on the same server, in the
// same run: connect call to joined, and first microphone "on" to the other side
// receiving audio. Prints each run, the medians and the ratios.
//
//   bench_voice_engine [runs]      (default 7; tools as for the voice tests)

#include "process_figures.h"
#include "voice_bench.h"
#include "state/platform.h"
#include "support/voice/voice_stack.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <cstdio>

using namespace twc;
using twc::bench::median;
using namespace twc::test::voice;

namespace {

// Waits until listener hears identity after sinceMs; returns the delay in ms, or -1.
double audioDelay(BotParticipant &listener, const QString &identity, qint64 sinceMs)
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 30000) {
        const qint64 at = listener.firstAudioAfter(identity, sinceMs, 0.01);
        if (at >= 0)
            return double(at - sinceMs);
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 7;
    if (!bench::voiceToolsReady(TWC_LIVEKIT_ENGINE_FILE))
        return 2;
    try {
        bench::VoiceBenchStack stack;
        const LiveKitServer &server = stack.server;
        const auto &facility = stack.facility;
        stack.pulse.playTone(QString::fromLatin1(PulseAudioDaemon::kFeedA), 440); // what our microphone hears

        QList<double> ourJoin, sdkJoin, ourAudio, sdkAudio;
        std::printf("run  join ours  join SDK  mic->heard ours  mic->heard SDK   (ms)\n");
        for (int i = 0; i < runs; ++i) {
            const QString room = QStringLiteral("bench-%1").arg(i);
            BotParticipant listener;
            listener.start();
            listener.join(server.url(), server.token(room, QStringLiteral("listener")));

            // Ours.
            auto client = facility->createRoomClient();
            const QString token = server.token(room, QStringLiteral("ours"));
            QElapsedTimer timer;
            timer.start();
            await(client->connect(server.url(), token));
            const double join = timer.nsecsElapsed() / 1e6;
            const qint64 micOn = QDateTime::currentMSecsSinceEpoch();
            await(client->setMicrophoneEnabled(true));
            const double heard = audioDelay(listener, QStringLiteral("ours"), micOn);
            await(client->disconnect());

            // LiveKit's SDK, same server, same room, same listener.
            BotParticipant sdk;
            sdk.start();
            const double sdkConnect =
                sdk.join(server.url(), server.token(room, QStringLiteral("sdk"))).value(QStringLiteral("connect_ms")).toDouble();
            const qint64 toneOn = QDateTime::currentMSecsSinceEpoch();
            sdk.publishTone(440);
            const double sdkHeard = audioDelay(listener, QStringLiteral("sdk"), toneOn);

            std::printf("%3d  %9.1f  %8.1f  %15.1f  %14.1f\n", i + 1, join, sdkConnect, heard, sdkHeard);
            std::fflush(stdout);
            ourJoin << join;
            sdkJoin << sdkConnect;
            if (heard >= 0)
                ourAudio << heard;
            if (sdkHeard >= 0)
                sdkAudio << sdkHeard;
        }
        const double oj = median(ourJoin), sj = median(sdkJoin), oa = median(ourAudio), sa = median(sdkAudio);
        std::printf("\nmedian over %d runs:\n", runs);
        std::printf("  connect -> joined:        ours %.1f ms, SDK %.1f ms, ratio %.2f\n", oj, sj, sj > 0 ? oj / sj : 0);
        std::printf("  microphone on -> heard:   ours %.1f ms, SDK %.1f ms, ratio %.2f\n", oa, sa, sa > 0 ? oa / sa : 0);
        std::printf("  (SDK: its bot's own connect time; its 'on' is publishing a generated tone)\n");
    } catch (const std::exception &e) {
        std::fprintf(stderr, "benchmark failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
