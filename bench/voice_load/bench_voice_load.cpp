// What a voice room costs while the player is in it: our room client (the engine, its
// platform audio playing to PulseAudio, the Qt event loop) with the microphone on, and one
// other participant, first silent (published but quiet, so discontinuous transmission sends
// almost nothing) and then speaking (a steady tone). Beside it, an SDK client in the same
// room receives the same audio. Prints, for each phase and round, the processor time of
// both processes (percent of one core) and their resident memory, then the medians and
// the ratios.
//
//   bench_voice_load [seconds per phase] [rounds] [always|push-to-talk]
//       (default 10, 3 and always: the microphone sends all along; push-to-talk: it is
//       published and muted, as between two presses of the talk key)

#include "process_figures.h"
#include "voice_bench.h"
#include "support/voice/voice_stack.h"

#include <QCoreApplication>
#include <QFile>
#include <QTest>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

using namespace twc;
using twc::bench::median;
using namespace twc::test::voice;

namespace {

// User and system clock ticks of a process ("self" for this one).
qint64 cpuTicks(const QString &pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read the processor time of " + pid.toStdString());
    const QByteArray text = stat.readAll();
    // The command name may hold spaces: the fields that follow it start after its ')'.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.value(11).toLongLong() + fields.value(12).toLongLong(); // utime, stime
}

struct Figures {
    double oursCpu = 0; // percent of one core
    double sdkCpu = 0;
    double oursMiB = 0;
    double sdkMiB = 0;
};

Figures measure(qint64 sdkPid, int seconds)
{
    const double tick = double(sysconf(_SC_CLK_TCK));
    const QString sdk = QString::number(sdkPid);
    const qint64 ours0 = cpuTicks(QStringLiteral("self")), sdk0 = cpuTicks(sdk);
    QElapsedTimer wall;
    wall.start();
    QTest::qWait(seconds * 1000); // our event loop runs, as the launcher's would
    const double elapsed = wall.nsecsElapsed() / 1e9;
    const qint64 ours1 = cpuTicks(QStringLiteral("self")), sdk1 = cpuTicks(sdk);
    return {100.0 * double(ours1 - ours0) / tick / elapsed, 100.0 * double(sdk1 - sdk0) / tick / elapsed,
            double(bench::residentKiB()) / 1024.0, double(bench::residentKiB(sdk)) / 1024.0};
}

double ratio(double a, double b) { return b > 0 ? a / b : 0; }

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 10;
    const int rounds = argc > 2 ? std::max(1, QString::fromLocal8Bit(argv[2]).toInt()) : 3;
    const bool betweenPresses = argc > 3 && QString::fromLocal8Bit(argv[3]) == QLatin1String("push-to-talk");
    if (!bench::voiceToolsReady(TWC_LIVEKIT_ENGINE_FILE))
        return 2;
    try {
        bench::VoiceBenchStack stack;
        const LiveKitServer &server = stack.server;
        const auto &facility = stack.facility;
        const QString room = QStringLiteral("bench-load");

        BotParticipant speaker;
        speaker.start();
        speaker.join(server.url(), server.token(room, QStringLiteral("speaker")));
        speaker.publishTone(440, 0.0, 20); // published, silent
        BotParticipant sdk;
        sdk.start();
        sdk.join(server.url(), server.token(room, QStringLiteral("sdk-listener")));

        // Ours, with the microphone on (it hears a quiet input: it is silent too).
        auto client = facility->createRoomClient();
        await(client->connect(server.url(), server.token(room, QStringLiteral("ours"))));
        await(client->setMicrophoneEnabled(true));
        if (betweenPresses)
            await(client->setMicrophoneEnabled(false)); // published, muted: the recording closes
        std::printf("our microphone: %s\n", betweenPresses ? "push-to-talk, between presses" : "always on");
        QTest::qWait(3000);

        QList<Figures> silent, speaking;
        std::printf("round  phase      CPU ours   CPU SDK    RSS ours   RSS SDK\n");
        for (int r = 0; r < rounds; ++r) {
            for (const bool speaks : {false, true}) {
                speaker.setToneLevel(speaks ? 0.3 : 0.0);
                QTest::qWait(2000);
                const Figures f = measure(sdk.processId(), seconds);
                if (speaks && std::abs(sdk.heard(QStringLiteral("speaker")).first - 440) > 20)
                    throw std::runtime_error("the SDK client does not hear the speaking participant");
                std::printf("%4d   %-9s  %6.2f %%  %6.2f %%  %7.1f MiB %7.1f MiB\n", r + 1,
                            speaks ? "speaking" : "silent", f.oursCpu, f.sdkCpu, f.oursMiB, f.sdkMiB);
                std::fflush(stdout);
                (speaks ? speaking : silent) << f;
            }
        }
        const auto summary = [](const char *name, const QList<Figures> &figures) {
            QList<double> oc, sc, om, sm;
            for (const Figures &f : figures) {
                oc << f.oursCpu;
                sc << f.sdkCpu;
                om << f.oursMiB;
                sm << f.sdkMiB;
            }
            std::printf("  %-9s CPU ours %.2f %%, SDK %.2f %% (%.2f x); memory ours %.1f MiB, SDK %.1f MiB\n", name,
                        median(oc), median(sc), ratio(median(oc), median(sc)), median(om), median(sm));
        };
        std::printf("\nmedians over %d rounds of %d s (percent of one core; the SDK client receives the same audio):\n",
                    rounds, seconds);
        summary("silent", silent);
        summary("speaking", speaking);
        await(client->disconnect());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "benchmark failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
