// What a firewall that blocks UDP costs the player, on the real stack inside a network
// namespace of the benchmark's own (nothing leaves it): the engine, livekit-server,
// PulseAudio null devices and bots on LiveKit's SDK. For each network (UDP open, UDP
// blocked so that media goes over the media server's TCP port), per run in a fresh room:
//   - join: the room client's connect, to the room joined;
//   - ear: a bot's tone starts -> it sounds on the launcher's output (the sink's monitor);
//   - mouth: a tone starts in the launcher's microphone -> the bot receives it.
// Then the player's UDP blocked in the middle of a call (the bot's own sockets spared):
// how long until the room client says it reconnects,
// how that ends (the engine's own reconnection, or the room lost and joined again at once,
// as the voice session does at its next presence check, within 2 s), and how long the bot
// hears nothing from the player.
// TURN over TLS is not measured: the engine checks a TURN server's certificate against
// the roots built into it, which no local certificate can join.
//
//   bench_voice_network [runs]      (default 5; root, tools as for the voice tests)

#include "state/platform.h"
#include "support/voice/own_network.h"
#include "support/voice/voice_stack.h"
#include "voice_bench.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>

using namespace twc;
using namespace twc::test::voice;

namespace {

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n == 0 ? -1 : (n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

struct Figures {
    QList<double> join, ear, mouth;
    int lost = 0; // runs where a tone never arrived
};

void oneRun(bench::VoiceBenchStack &stack, const QString &room, Figures &out)
{
    BotParticipant bot;
    bot.start();
    bot.join(stack.server.url(), stack.server.token(room, QStringLiteral("bot")));
    bot.publishTone(880, 0.0, 40);
    auto client = stack.facility->createRoomClient();
    QElapsedTimer joining;
    joining.start();
    await(client->connect(stack.server.url(), stack.server.token(room, QStringLiteral("player"))));
    out.join << double(joining.elapsed());
    await(client->setMicrophoneEnabled(true));
    QThread::msleep(1500); // subscriptions settle both ways

    const QString sink = QString::fromLatin1(PulseAudioDaemon::kOutA);
    const qint64 ear = stack.pulse.toneDelayMs(sink, 880, [&] { bot.setToneLevel(0.3); }, 3000);
    bot.setToneLevel(0.0);
    const qint64 startedAt = QDateTime::currentMSecsSinceEpoch();
    stack.pulse.playTone(QString::fromLatin1(PulseAudioDaemon::kFeedA), 440);
    qint64 heardAt = -1;
    QElapsedTimer waiting;
    waiting.start();
    while (heardAt < 0 && waiting.elapsed() < 5000) {
        QCoreApplication::processEvents();
        QThread::msleep(50);
        heardAt = bot.firstAudioAfter(QStringLiteral("player"), startedAt, 0.02);
    }
    stack.pulse.stopTone(QString::fromLatin1(PulseAudioDaemon::kFeedA));
    if (ear >= 0)
        out.ear << double(ear);
    if (heardAt >= 0)
        out.mouth << double(heardAt - startedAt);
    if (ear < 0 || heardAt < 0)
        ++out.lost;
    await(client->disconnect());
}

struct MidCall {
    qint64 weakMs = -1;         // UDP blocked -> the media server rates the connection weak
    qint64 reconnectingMs = -1; // -> the engine reconnecting
    qint64 outcomeMs = -1;      // -> reconnected, or the room lost
    bool lost = false;
    qint64 silentMs = -1;       // -> the bot stops hearing the player
    qint64 backMs = -1;         // -> the bot hears the player again
};

MidCall udpBlockedMidCall(bench::VoiceBenchStack &stack, const QString &room, const QString &folder)
{
    setFirewall(NetworkBlock::Nothing, stack.server.mediaTcpPort(), folder);
    BotParticipant bot;
    bot.start();
    bot.join(stack.server.url(), stack.server.token(room, QStringLiteral("bot")));
    std::unique_ptr<VoiceRoomClient> client = stack.facility->createRoomClient();
    await(client->connect(stack.server.url(), stack.server.token(room, QStringLiteral("player"))));
    await(client->setMicrophoneEnabled(true));
    const QString feed = QString::fromLatin1(PulseAudioDaemon::kFeedA);
    stack.pulse.playTone(feed, 440);
    if (!waitUntilHeard(bot, QStringLiteral("player"), 440, 10000, 0.5).isEmpty())
        throw std::runtime_error("the bot never heard the player before the block");

    MidCall out;
    QElapsedTimer since;
    auto watch = [&](VoiceRoomClient *c) {
        QObject::connect(c, &VoiceRoomClient::roomViewChanged, c, [&, c] {
            if (c->weakConnection() && out.weakMs < 0)
                out.weakMs = since.elapsed();
            if (c->reconnecting() && out.reconnectingMs < 0)
                out.reconnectingMs = since.elapsed();
            else if (!c->reconnecting() && out.reconnectingMs >= 0 && out.outcomeMs < 0)
                out.outcomeMs = since.elapsed();
        });
        QObject::connect(c, &VoiceRoomClient::connectionLost, c, [&] {
            if (out.outcomeMs < 0)
                out.outcomeMs = since.elapsed();
            out.lost = true;
        });
    };
    watch(client.get());
    since.start();
    // The player's UDP only: the bot's own path lives on, so what it hears times the
    // player's way back, not the bot's own reconnection.
    setFirewall(NetworkBlock::Udp, stack.server.mediaTcpPort(), folder, udpPortsOf(bot.processId()));
    const qint64 blockedAt = QDateTime::currentMSecsSinceEpoch();
    bool rejoined = false;
    while (since.elapsed() < 60000 && out.backMs < 0) {
        QCoreApplication::processEvents();
        QThread::msleep(50);
        if (out.silentMs < 0 && bot.heard(QStringLiteral("player"), 0.3).second < 0.01)
            out.silentMs = since.elapsed();
        if (out.lost && !rejoined) {
            rejoined = true;
            client = stack.facility->createRoomClient();
            await(client->connect(stack.server.url(), stack.server.token(room, QStringLiteral("player"))));
            await(client->setMicrophoneEnabled(true));
        }
        if (out.silentMs >= 0) {
            const qint64 at = bot.firstAudioAfter(QStringLiteral("player"), blockedAt + out.silentMs + 300, 0.02);
            if (at >= 0)
                out.backMs = at - blockedAt;
        }
    }
    stack.pulse.stopTone(feed);
    await(client->disconnect());
    setFirewall(NetworkBlock::Nothing, stack.server.mediaTcpPort(), folder);
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    const QString namespaceProblem = enterOwnNetwork(); // before any thread
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    if (!bench::ownNetworkReady(namespaceProblem, TWC_LIVEKIT_ENGINE_FILE))
        return 2;
    try {
        QTemporaryDir folder;
        bench::VoiceBenchStack stack(QString::fromLatin1(kOwnNetworkNodeAddress));
        const struct {
            const char *name;
            NetworkBlock block;
        } networks[] = {{"UDP open", NetworkBlock::Nothing}, {"UDP blocked (TCP)", NetworkBlock::Udp}};
        int room = 0;
        std::printf("network              run  join   ear  mouth   (ms)\n");
        QList<std::pair<const char *, Figures>> all;
        for (const auto &network : networks) {
            setFirewall(network.block, stack.server.mediaTcpPort(), folder.path());
            Figures figures;
            for (int run = 0; run < runs; ++run) {
                oneRun(stack, QStringLiteral("reseau-%1").arg(++room), figures);
                std::printf("%-20s %3d %5.0f %5.0f %6.0f\n", network.name, run + 1, figures.join.last(),
                            figures.ear.isEmpty() ? -1 : figures.ear.last(), figures.mouth.isEmpty() ? -1 : figures.mouth.last());
                std::fflush(stdout);
            }
            if (network.block == NetworkBlock::Udp)
                std::printf("  UDP packets dropped: %lld, packets to the media TCP port: %lld\n",
                            firewallPackets(QStringLiteral("udp_dropped")), firewallPackets(QStringLiteral("media_tcp")));
            all.append({network.name, figures});
        }
        std::printf("\nmedians over %d runs (ms)   join    ear  mouth  tones lost\n", runs);
        for (const auto &[name, f] : all)
            std::printf("  %-24s %6.0f %6.0f %6.0f  %d\n", name, median(f.join), median(f.ear), median(f.mouth), f.lost);

        std::printf("\nUDP blocked in a call, ms after the block:\n"
                    "run  rated weak  reconnecting  outcome            silent  heard again\n");
        for (int run = 0; run < runs; ++run) {
            const MidCall m = udpBlockedMidCall(stack, QStringLiteral("reseau-%1").arg(++room), folder.path());
            std::printf("%3d  %10lld  %12lld  %6lld %-11s %6lld  %11lld\n", run + 1, m.weakMs, m.reconnectingMs, m.outcomeMs,
                        m.outcomeMs < 0 ? "(none)" : m.lost ? "(lost)" : "(back)", m.silentMs, m.backMs);
            std::fflush(stdout);
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_voice_network: %s\n", e.what());
        return 1;
    }
    return 0;
}
