// The launcher's voice under a crowd, on the event stack's media server (tools/dev-stack,
// one node or a cluster) with tools/crowd loading it. The page state runs with the real
// engine and PulseAudio; presence is scripted (no game client) and the token replies are
// the dev backend's own, so the launcher gets the node the backend hands out.
//
//   bench_crowd_voice load [nodes list] [crowd list] [runs]
//       for each number of nodes (default 1,2) and crowd size (default 0,20,50): the time
//       from the presence check to "Voix connectée dans {room}." for a join and a switch,
//       and the tone of a bot in the room as the launcher plays it (frequency, level)
//   bench_crowd_voice node-loss [crowd] [through]
//       two nodes, a crowd (default 20), the launcher in a room of node 2 with automatic
//       voice on, signalling through node 2 (through = lost, the default) or node 1
//       (through = other); node 2 is killed: what the launcher shows and when voice is back

#include "voice_bench.h"
#include "support/page_fixture.h"
#include "support/voice/event_stack.h"
#include "support/voice/voice_stack.h"
#include "voice/engine/livekit_voice_facility.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <memory>
#include <stdexcept>

using namespace twc;
using namespace twc::test;
using namespace twc::test::voice;

namespace {

constexpr double kBotTone = 660;
constexpr double kPlayerTone = 440;

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n == 0 ? -1 : (n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

double dbfs(double rms) { return rms > 0 ? 20 * std::log10(rms) : -120; }

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    file.open(QIODevice::ReadOnly);
    return QString::fromLatin1(file.readAll()).section(u' ', 0, 2);
}

void spin(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

template <typename Predicate>
bool waitUntil(Predicate predicate, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!predicate()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

void scriptRoom(HttpsTestServer &backend, const QString &room, const QByteArray &tokenReply)
{
    backend.script("/api/voice_presence_status.php", ScriptedReply::json(presenceJson(true, room)));
    backend.script("/api/livekit_token.php", ScriptedReply::json(tokenReply));
}

// Milliseconds from the check's start to "Voix connectée dans {room}.".
double timeCheck(LauncherHomePageState &state, const QString &room)
{
    QElapsedTimer clock;
    clock.start();
    await(state.voice()->syncVoiceRoomWithLuanti());
    const QString connected = QStringLiteral("Voix connectée dans ") + room + QStringLiteral(".");
    if (state.voice()->voiceStatus() != connected)
        throw std::runtime_error(qPrintable(QStringLiteral("check for %1 ended with \"%2\"").arg(room, state.voice()->voiceStatus())));
    return clock.nsecsElapsed() / 1e6;
}

std::unique_ptr<BotParticipant> toneBot(EventStack &stack, const QString &room, const QString &name, double tone)
{
    auto bot = std::make_unique<BotParticipant>();
    bot->start();
    bot->join(stack.nodeUrls().at(std::max(1, stack.nodeOf(room)) - 1), stack.botToken(room, name));
    if (tone > 0)
        bot->publishTone(tone);
    return bot;
}

QJsonObject crowdSummary(const QString &output)
{
    for (const QString &line : output.split(u'\n'))
        if (line.startsWith(QStringLiteral("SUMMARY ")))
            return QJsonDocument::fromJson(line.mid(8).toUtf8()).object();
    return {};
}

QString nodeCpu(const QJsonObject &summary)
{
    QStringList out;
    for (const QJsonValue &node : summary.value(QStringLiteral("nodes")).toArray()) {
        const QJsonObject n = node.toObject();
        out << QStringLiteral("%1%/%2MB")
                   .arg(n.value(QStringLiteral("cpu_percent_median")).toDouble(), 0, 'f', 0)
                   .arg(n.value(QStringLiteral("rss_mb_peak")).toDouble(), 0, 'f', 0);
    }
    return out.join(QStringLiteral(" "));
}

struct Row {
    int nodes = 0;
    int crowd = 0;
    double join = -1, change = -1;
    double levelA = -120, levelB = -120;
    int heardA = 0, heardB = 0, runs = 0;
    int crowdFailures = 0;
    QString cpu;
    double crowdCpu = -1;
    QString load;
};

Row measure(PulseAudioDaemon &pulse, EventStack &stack, HttpsTestServer &backend, LauncherHomePageState &state, int nodes,
            int crowd, int runs)
{
    const QString roomA = stack.rooms().at(0), roomB = stack.rooms().at(1);
    auto botA = toneBot(stack, roomA, QStringLiteral("bench-bot-a"), kBotTone);
    auto botB = toneBot(stack, roomB, QStringLiteral("bench-bot-b"), kBotTone);
    if (crowd > 0) {
        // Long enough for the runs; stopped (with its summary) once they are done.
        stack.startCrowd(crowd, 600, 20, 30);
        spin(int(std::min(10.0, 0.2 * crowd) * 1000) + 5000); // everyone in, settled
    }
    Row row{nodes, crowd};
    QList<double> joins, switches, levelA, levelB;
    std::printf("  run   join ms  switch ms   heard in %s   heard in %s\n", qPrintable(roomA), qPrintable(roomB));
    for (int i = 0; i < runs; ++i) {
        scriptRoom(backend, roomA, stack.tokenReply(roomA));
        joins << timeCheck(state, roomA);
        const auto [fa, ra] = pulse.listen(QString::fromLatin1(PulseAudioDaemon::kOutA), 1.5);
        scriptRoom(backend, roomB, stack.tokenReply(roomB));
        switches << timeCheck(state, roomB);
        const auto [fb, rb] = pulse.listen(QString::fromLatin1(PulseAudioDaemon::kOutA), 1.5);
        await(state.voice()->disconnectVoice());
        levelA << dbfs(ra);
        levelB << dbfs(rb);
        row.heardA += std::abs(fa - kBotTone) < 15;
        row.heardB += std::abs(fb - kBotTone) < 15;
        std::printf("  %3d  %8.1f  %9.1f   %5.0f Hz %6.1f dBFS   %5.0f Hz %6.1f dBFS\n", i + 1, joins.last(), switches.last(),
                    fa, dbfs(ra), fb, dbfs(rb));
        std::fflush(stdout);
    }
    row.runs = runs;
    row.join = median(joins);
    row.change = median(switches);
    row.levelA = median(levelA);
    row.levelB = median(levelB);
    row.load = loadAverage();
    if (crowd > 0) {
        const QString out = stack.stopCrowd();
        const QJsonObject summary = crowdSummary(out);
        std::printf("%s", qPrintable(out));
        std::fflush(stdout);
        row.crowdFailures = summary.value(QStringLiteral("failures")).toInt(-1);
        row.cpu = nodeCpu(summary);
        row.crowdCpu = summary.value(QStringLiteral("crowd_cpu_percent_median")).toDouble(-1);
    }
    return row;
}

int runLoad(PulseAudioDaemon &pulse, const std::shared_ptr<VoiceFacility> &facility, const QList<int> &nodeCounts,
            const QList<int> &crowds, int runs)
{
    QList<Row> rows;
    const int seats = crowds.isEmpty() ? 0 : *std::max_element(crowds.begin(), crowds.end());
    for (int nodes : nodeCounts) {
        EventStack stack({nodes, seats});
        stack.start();
        HttpsTestServer backend;
        PageFixture page(backend.baseUrl(), facility);
        page.signIn(stack.info().value(QStringLiteral("token")).toString(), stack.playerName());
        await(page.state->voice()->onAutoConnectVoiceChanged(false)); // only the checks timed here run
        for (int crowd : crowds) {
            std::printf("\n== %d node(s), crowd of %d, load %s\n", nodes, crowd, qPrintable(loadAverage()));
            std::fflush(stdout);
            rows << measure(pulse, stack, backend, *page.state, nodes, crowd, runs);
        }
    }
    std::printf("\nmedians; join and switch: presence check to \"Voix connectée\"; heard A/B: runs where the bot's %.0f Hz\n"
                "tone was the loudest in what the launcher played, in room A (join) and B (switch), and the median level\n"
                "of the whole output (crowd speech included); nodes CPU/RSS and crowd CPU from tools/crowd (%% of one core)\n",
                kBotTone);
    std::printf("nodes crowd  join ms switch ms  heard A          heard B          crowd fails  nodes CPU/RSS          crowd CPU  load\n");
    for (const Row &r : rows)
        std::printf("%5d %5d %8.1f %9.1f  %2d/%-2d %6.1f dB  %2d/%-2d %6.1f dB  %11d  %-21s  %8.0f%%  %s\n", r.nodes, r.crowd,
                    r.join, r.change, r.heardA, r.runs, r.levelA, r.heardB, r.runs, r.levelB, r.crowdFailures,
                    qPrintable(r.cpu.isEmpty() ? QStringLiteral("-") : r.cpu), r.crowdCpu, qPrintable(r.load));
    return 0;
}

int runNodeLoss(PulseAudioDaemon &pulse, const std::shared_ptr<VoiceFacility> &facility, int crowd, bool throughLostNode)
{
    EventStack stack({2, crowd});
    stack.start();
    const QString room = stack.rooms().at(1); // hosted by node 2
    if (stack.nodeOf(room) != 2)
        throw std::runtime_error("the second room is not on node 2");
    const QString lostUrl = stack.nodeUrls().at(1);
    const QString signalUrl = stack.nodeUrls().at(throughLostNode ? 1 : 0);
    HttpsTestServer backend;
    PageFixture page(backend.baseUrl(), facility);
    page.signIn(stack.info().value(QStringLiteral("token")).toString(), stack.playerName());
    LauncherHomePageState &state = *page.state;
    if (crowd > 0) {
        stack.startCrowd(crowd, 600, 20, 15);
        spin(int(std::min(10.0, 0.2 * crowd) * 1000) + 5000);
    }
    pulse.playTone(QString::fromLatin1(PulseAudioDaemon::kFeedA), kPlayerTone);

    // Through the node that hosts its room (a balancer that knows rooms would send it there),
    // or through the other one, which relays.
    QByteArray reply;
    for (int i = 0; i < 10 && !reply.contains(signalUrl.toUtf8()); ++i)
        reply = stack.tokenReply(room);
    scriptRoom(backend, room, reply);
    await(state.voice()->onAutoConnectVoiceChanged(true)); // the presence timer runs, as at an evening
    const QString connected = QStringLiteral("Voix connectée dans ") + room + QStringLiteral(".");
    if (!waitUntil([&] { return state.voice()->voiceStatus() == connected; }, 30000))
        throw std::runtime_error(qPrintable(QStringLiteral("not connected before the loss: ") + state.voice()->voiceStatus()));
    {
        auto before = toneBot(stack, room, QStringLiteral("bench-listener-before"), 0);
        if (!waitUntil([&] { return std::abs(before->heard(stack.playerName()).first - kPlayerTone) < 15; }, 20000))
            throw std::runtime_error("the bot does not hear the launcher before the loss");
    }

    QElapsedTimer clock;
    QStringList timeline;
    QString lastStatus = state.voice()->voiceStatus();
    qint64 backAt = -1, heardAt = -1, lostAt = -1;
    QObject scope;
    QObject::connect(state.voice(), &VoiceSession::changed, &scope, [&] {
        const QString text = state.voice()->voiceStatus();
        if (text == lastStatus)
            return;
        lastStatus = text;
        timeline << QStringLiteral("%1 ms  %2").arg(clock.elapsed(), 6).arg(text);
        if (lostAt < 0 && text != connected)
            lostAt = clock.elapsed();
        if (lostAt >= 0 && backAt < 0 && text == connected)
            backAt = clock.elapsed();
    });
    std::printf("\n== node loss: 2 nodes, crowd of %d, launcher in %s (node 2, signalling through node %d), load %s\n", crowd,
                qPrintable(room), throughLostNode ? 2 : 1, qPrintable(loadAverage()));
    ::kill(pid_t(stack.nodePid(2)), SIGKILL);
    clock.start();

    // The backend's replies follow its health checks; the scripted token reply follows them.
    std::unique_ptr<BotParticipant> after;
    QElapsedTimer refresh;
    refresh.start();
    while (clock.elapsed() < 120000 && heardAt < 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (refresh.elapsed() > 500) {
            refresh.restart();
            scriptRoom(backend, room, stack.tokenReply(room));
        }
        if (!after && clock.elapsed() > 1000) {
            try {
                auto bot = std::make_unique<BotParticipant>();
                bot->start();
                bot->join(stack.nodeUrls().at(0), stack.botToken(room, QStringLiteral("bench-listener-after")));
                after = std::move(bot);
            } catch (const std::exception &) {
                // the room is not open on node 1 yet
            }
        }
        // The engine may resume on its own, the page never leaving "connected": hearing decides.
        if (after && state.voice()->voiceStatus() == connected && std::abs(after->heard(stack.playerName()).first - kPlayerTone) < 15)
            heardAt = clock.elapsed();
    }
    pulse.stopTone(QString::fromLatin1(PulseAudioDaemon::kFeedA));
    std::printf("what the launcher showed after node 2 was killed:\n  %s\n", qPrintable(timeline.join(QStringLiteral("\n  "))));
    std::printf("status left \"connected\" after %lld ms, back after %lld ms (-1: never); the launcher heard by a participant "
                "who joined after the loss: after %lld ms (-1: not within 120 s)\n",
                static_cast<long long>(lostAt), static_cast<long long>(backAt), static_cast<long long>(heardAt));
    await(state.voice()->disconnectVoice());
    if (crowd > 0)
        std::printf("%s", qPrintable(stack.stopCrowd()));
    std::printf("stack:\n%s\n", qPrintable(stack.output().section(QStringLiteral("READY "), 1).section(u'\n', 1)));
    std::fflush(stdout);
    return heardAt >= 0 ? 0 : 1;
}

QList<int> numbers(const char *text)
{
    QList<int> out;
    for (const QString &part : QString::fromLocal8Bit(text).split(u',', Qt::SkipEmptyParts))
        out << part.toInt();
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("load");
    if (!bench::voiceToolsReady(TWC_LIVEKIT_ENGINE_FILE))
        return 2;
    try {
        PulseAudioDaemon pulse;
        pulse.start(); // before the engine opens audio
        pulse.pactl({QStringLiteral("set-default-sink"), QString::fromLatin1(PulseAudioDaemon::kOutA)});
        pulse.pactl({QStringLiteral("set-default-source"), QString::fromLatin1(PulseAudioDaemon::kMicA)});
        const auto facility = makeLiveKitVoiceFacility();
        await(facility->listDevices()); // engine and audio module ready, as after launcher start
        if (mode == QStringLiteral("node-loss"))
            return runNodeLoss(pulse, facility, argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 20,
                               !(argc > 3 && QString::fromLocal8Bit(argv[3]) == QStringLiteral("other")));
        return runLoad(pulse, facility, argc > 2 ? numbers(argv[2]) : QList<int>{1, 2},
                       argc > 3 ? numbers(argv[3]) : QList<int>{0, 20, 50},
                       argc > 4 ? std::max(1, QString::fromLocal8Bit(argv[4]).toInt()) : 5);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "benchmark failed: %s\n", e.what());
        return 1;
    }
}
