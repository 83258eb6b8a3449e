// The echo canceller on the launcher's own audio path. With speakers and an open microphone
// the room's sound comes back into the microphone: a loopback from the output's monitor into
// the microphone's feed stands for the room's air. A bot speaks in bursts (a steady sound is
// what noise suppression learns to take away, which would hide what the canceller does)
// with a voice's spectrum (a sine teaches the canceller one frequency of the room only, and
// its figures then swung from -7 to 70 dB from one round to the next); a second bot
// listens to the player. Each round prints the level at the microphone, what
// the listener hears of it and the echo return loss in dB, then the player's own tone
// through the same path (it must pass nearly unchanged). Then the same echo with voice
// activation at its first threshold: what the listener hears, and how many audio packets
// the engine sent (the echo, taken out, must not open the gate).
//
// Each round is a call of its own on one process: the first shows the canceller starting
// cold, the others what it keeps.
//
//   bench_voice_echo [rounds] [seconds to adapt]     (default 5 and 4)

#include "process_figures.h"
#include "voice/engine/livekit_room_client.h"
#include "voice/keys/push_to_talk.h"
#include "voice_bench.h"

#include <QCoreApplication>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

using namespace twc;
using twc::bench::median;
using namespace twc::test::voice;

namespace {

double decibels(double ratio)
{
    return 20.0 * std::log10(std::max(ratio, 1e-5));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 5;
    const int adaptSeconds = argc > 2 ? std::max(1, QString::fromLocal8Bit(argv[2]).toInt()) : 4;
    if (!bench::voiceToolsReady(TWC_LIVEKIT_ENGINE_FILE))
        return 2;
    try {
        bench::VoiceBenchStack stack;
        const QString room = QStringLiteral("bench-echo");
        const QString speakers = QString::fromLatin1(PulseAudioDaemon::kOutA);
        const QString microphone = QString::fromLatin1(PulseAudioDaemon::kFeedA);
        stack.pulse.pactl({QStringLiteral("load-module"), QStringLiteral("module-loopback"),
                           QStringLiteral("source=%1.monitor").arg(speakers), QStringLiteral("sink=%1").arg(microphone),
                           QStringLiteral("latency_msec=30")});

        BotParticipant talker;
        talker.start();
        talker.join(stack.server.url(), stack.server.token(room, QStringLiteral("talker")));
        talker.publishVoiced(150, 0.3, 20);
        BotParticipant listener;
        listener.start();
        listener.join(stack.server.url(), stack.server.token(room, QStringLiteral("listener")));

        QList<double> losses, passes, gatedLosses, gatedRates;
        std::printf("round  at the microphone  heard back   echo return loss   own voice through   voice activation: "
                    "heard back, loss, packets/s\n");
        for (int r = 0; r < rounds; ++r) {
            auto client = stack.facility->createRoomClient();
            await(client->connect(stack.server.url(), stack.server.token(room, QStringLiteral("alice"))));
            await(client->setMicrophoneEnabled(true));
            bool loud = true;
            QTimer bursts;
            QObject::connect(&bursts, &QTimer::timeout, [&] { talker.setToneLevel((loud = !loud) ? 0.3 : 0.0); });
            bursts.start(350);
            QTest::qWait(adaptSeconds * 1000); // the canceller adapts
            const double captured = stack.pulse.listen(microphone, 2.0).second;
            const double heardBack = listener.heard(QStringLiteral("alice"), 2.0).second;
            // The same echo, the player silent, with voice activation: two seconds of it, the
            // listener's last two seconds.
            stack.facility->setVoiceActivation(hotkeys::PushToTalk::kDefaultThreshold);
            QTest::qWait(500);
            auto *engineClient = qobject_cast<engine::LiveKitRoomClient *>(client.get());
            const quint64 sentBefore = await(engineClient->pathCounters()).audioPacketsSent;
            QTest::qWait(2000);
            const quint64 gatedPackets = await(engineClient->pathCounters()).audioPacketsSent - sentBefore;
            const double heardGated = listener.heard(QStringLiteral("alice"), 2.0).second;
            stack.facility->setVoiceActivation(std::nullopt);
            bursts.stop();
            talker.setToneLevel(0.0);

            stack.pulse.playTone(microphone, 440);
            QTest::qWait(2500);
            const double spoken = stack.pulse.listen(microphone, 2.0).second;
            const double heard = listener.heard(QStringLiteral("alice"), 2.0).second;
            stack.pulse.stopTone(microphone);
            await(client->disconnect());
            talker.setToneLevel(0.3);

            losses.append(decibels(captured / std::max(heardBack, 1e-5)));
            passes.append(decibels(heard / std::max(spoken, 1e-5)));
            gatedLosses.append(decibels(captured / std::max(heardGated, 1e-5)));
            gatedRates.append(double(gatedPackets) / 2.0);
            std::printf("%5d  %17.4f  %10.4f  %14.1f dB  %14.1f dB   %10.4f %7.1f dB %6.1f\n", r + 1, captured, heardBack,
                        losses.last(), passes.last(), heardGated, gatedLosses.last(), gatedRates.last());
            std::fflush(stdout);
        }
        std::printf("median echo return loss %.1f dB (worst %.1f dB); own voice %+.1f dB\n", median(losses),
                    *std::min_element(losses.cbegin(), losses.cend()), median(passes));
        std::printf("with voice activation: median echo return loss %.1f dB (worst %.1f dB), audio packets sent %.1f/s "
                    "(the most %.1f/s; 50/s when sending)\n",
                    median(gatedLosses), *std::min_element(gatedLosses.cbegin(), gatedLosses.cend()), median(gatedRates),
                    *std::max_element(gatedRates.cbegin(), gatedRates.cend()));
        return 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_voice_echo: %s\n", e.what());
        return 1;
    }
}
