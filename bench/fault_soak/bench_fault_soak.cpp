// A soak with faults: the page state in a call, automatic voice on (the presence checks run
// every 2 s, as on an evening), one bot talking in the room, on the real stack inside a
// network namespace of the benchmark's own (nothing leaves it). Faults come in turn until
// the time is up:
//   - the player's UDP blocked for 30 s (the media then has to go over the media server's
//     TCP port); the bots' own sockets are spared, so their recovery is not counted;
//   - the media server killed, and started again at once;
//   - the sound server stopped, and started again a second later;
//   - the chosen output unplugged for 5 s, then plugged again;
//   - the backend refusing every presence check for a minute.
// A crowd shares the room: other bots, each sending a quiet tone of its own, so that the
// launcher subscribes to and mixes them all; after the media server's loss they join again.
// For each fault it prints when sound came back both ways (the bot hears the player, the
// player's output carries the bot) counted from the fault's start, and the texts left; at
// the end the memory growth, descriptors and threads.
//
//   bench_fault_soak [seconds] [crowd]   (defaults 1200 and 20; root, tools as for the voice tests)

#include "process_figures.h"
#include "voice/room/room_panel.h"
#include "support/page_fixture.h"
#include "support/voice/own_network.h"
#include "voice_bench.h"

#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <vector>

using namespace twc;
using namespace twc::test;
using namespace twc::test::voice;

namespace {

const QString kLogin = QStringLiteral("soak-player");
const QString kRoom = QStringLiteral("event_1_lobby");
const QString kHeadset = QStringLiteral("soak_out");
constexpr double kPlayerTone = 440;
constexpr double kBotTone = 880;

qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

using bench::spin;

int threads() { return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::NoDotAndDotDot | QDir::Dirs).size()); }

struct Soak {
    PulseAudioDaemon &pulse;
    LiveKitServer &server;
    HttpsTestServer &backend;
    LauncherHomePageState &state;
    std::unique_ptr<BotParticipant> bot;
    QString headsetModule;
    int crowdSize = 0;
    std::vector<std::unique_ptr<BotParticipant>> crowd;

    void scriptRoom()
    {
        backend.script("/api/voice_presence_status.php", ScriptedReply::json(presenceJson(true, kRoom)));
        backend.script("/api/livekit_token.php",
                       ScriptedReply::json(tokenJson(server.url(), server.token(kRoom, kLogin), kRoom, kLogin)));
    }

    // A bot of its own in the room (a new one after the media server came back).
    void talkingBot()
    {
        bot = std::make_unique<BotParticipant>();
        bot->start();
        bot->join(server.url(), server.token(kRoom, QStringLiteral("soak-bot")));
        bot->publishTone(kBotTone);
    }

    // Quiet, below the talking bot, each at a frequency of its own away from both tones.
    void joinCrowd()
    {
        crowd.clear();
        for (int i = 0; i < crowdSize; ++i) {
            auto member = std::make_unique<BotParticipant>();
            member->start();
            member->join(server.url(), server.token(kRoom, QStringLiteral("foule-%1").arg(i + 1)));
            member->publishTone(200 + 9 * i, 0.02);
            crowd.push_back(std::move(member));
        }
    }

    void plugHeadset()
    {
        headsetModule = pulse.pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                                     QStringLiteral("sink_name=") + kHeadset,
                                     QStringLiteral("sink_properties=device.description=Casque")})
                            .trimmed();
    }

    // Milliseconds from since until sound flows both ways again, or -1 within limitMs.
    qint64 soundBack(qint64 since, int limitMs)
    {
        const qint64 until = nowMs() + limitMs;
        while (nowMs() < until) {
            spin(250);
            if (!state.voice()->voiceConnected())
                continue;
            const qint64 heard = bot->firstAudioAfter(kLogin, nowMs() - 500, 0.02);
            if (heard < 0)
                continue;
            if (std::abs(pulse.listen(kHeadset, 0.3).first - kBotTone) < 15)
                return nowMs() - since;
        }
        return -1;
    }
};

struct Row {
    QString fault;
    qint64 backMs = -1;
    QString voiceText;
};

} // namespace

int main(int argc, char **argv)
{
    const QString namespaceProblem = enterOwnNetwork(); // before any thread
    QGuiApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(60, atoi(argv[1])) : 1200;
    const int crowdSize = argc > 2 ? std::clamp(atoi(argv[2]), 0, 50) : 20;
    if (!bench::ownNetworkReady(namespaceProblem, TWC_LIVEKIT_ENGINE_FILE))
        return 2;
    try {
        QTemporaryDir folder;
        bench::VoiceBenchStack stack(QString::fromLatin1(kOwnNetworkNodeAddress));
        HttpsTestServer backend;
        PageFixture page(backend.baseUrl(), stack.facility);
        page.signIn(QStringLiteral("soak-event-token"), kLogin);
        LauncherHomePageState &state = *page.state;
        Soak soak{stack.pulse, stack.server, backend, state, nullptr, {}, crowdSize, {}};
        soak.plugHeadset();
        spin(1000);
        QCoro::waitFor(state.audioDevices()->loadAudioDevices());
        QCoro::waitFor(state.audioDevices()->onOutputDeviceChosen(kHeadset));
        stack.pulse.playTone(QString::fromLatin1(PulseAudioDaemon::kFeedA), kPlayerTone);
        soak.talkingBot();
        soak.joinCrowd();
        soak.scriptRoom();
        QCoro::waitFor(state.voice()->onAutoConnectVoiceChanged(true));
        QCoro::waitFor(state.voice()->syncVoiceRoomWithLuanti());
        if (soak.soundBack(nowMs(), 30000) < 0)
            throw std::runtime_error(("no sound both ways at the start: " + state.voice()->voiceStatus()).toStdString());

        const std::function<void()> injectors[] = {
            [&] { // the player's UDP blocked for 30 s
                QList<quint16> bots = udpPortsOf(soak.bot->processId());
                for (const auto &member : soak.crowd)
                    bots << udpPortsOf(member->processId());
                setFirewall(NetworkBlock::Udp, stack.server.mediaTcpPort(), folder.path(), bots);
            },
            [&] { // the media server lost
                stack.server.crash();
                stack.server.start();
                soak.scriptRoom();
                soak.talkingBot();
            },
            [&] { // the sound server restarted
                stack.pulse.stop();
                spin(1000);
                stack.pulse.start();
                soak.plugHeadset();
                stack.pulse.playTone(QString::fromLatin1(PulseAudioDaemon::kFeedA), kPlayerTone);
            },
            [&] { // the chosen output unplugged for 5 s
                stack.pulse.pactl({QStringLiteral("unload-module"), soak.headsetModule});
                spin(5000);
                soak.plugHeadset();
            },
            [&] { // the backend refusing the presence checks for a minute
                backend.script("/api/voice_presence_status.php", ScriptedReply::json(R"({"ok":false})", 503));
                spin(60000);
                soak.scriptRoom();
            },
        };
        const char *names[] = {"UDP bloqué 30 s", "serveur média tué", "serveur de son redémarré",
                               "sortie débranchée 5 s", "backend refuse 1 min"};

        const qint64 rssStart = bench::residentKiB();
        const int fdsStart = bench::openDescriptors();
        const int threadsStart = threads();
        const qint64 end = nowMs() + qint64(seconds) * 1000;
        QList<Row> rows;
        const auto *people = qobject_cast<QAbstractItemModel *>(state.roomPanel()->participants());
        std::printf("a crowd of %d beside the talking bot; %d people in the launcher's room list\n", crowdSize,
                    people ? people->rowCount() : -1);
        std::printf("fault                       back both ways (ms from the fault)  voice text after\n");
        for (int i = 0; nowMs() < end; ++i) {
            const int which = i % 5;
            const qint64 started = nowMs();
            injectors[which]();
            Row row{QString::fromUtf8(names[which]), soak.soundBack(started, 60000), {}};
            if (which == 0) {
                spin(std::max<qint64>(0, 30000 - (nowMs() - started)));
                setFirewall(NetworkBlock::Nothing, stack.server.mediaTcpPort(), folder.path());
            }
            if (which == 1)
                soak.joinCrowd(); // after the measure: the player's way back is what counts
            row.voiceText = state.voice()->voiceStatus();
            std::printf("%-27s %12lld                        %s\n", qPrintable(row.fault),
                        static_cast<long long>(row.backMs), qPrintable(row.voiceText));
            std::fflush(stdout);
            rows << row;
            spin(5000); // between two faults
        }
        spin(2000);
        int lost = 0;
        for (const Row &r : rows)
            lost += r.backMs < 0;
        std::printf("\n%lld faults in %d s; sound never came back after %d of them\n",
                    static_cast<long long>(rows.size()), seconds, lost);
        std::printf("memory %+lld KiB (%lld -> %lld), descriptors %d -> %d, threads %d -> %d\n",
                    static_cast<long long>(bench::residentKiB() - rssStart), static_cast<long long>(rssStart),
                    static_cast<long long>(bench::residentKiB()), fdsStart, bench::openDescriptors(), threadsStart, threads());
        std::printf("texts at the end: voice \"%s\", presence \"%s\", devices \"%s\"\n",
                    qPrintable(state.voice()->voiceStatus()), qPrintable(state.voice()->presenceStatus()),
                    qPrintable(state.audioDevices()->deviceStatus()));
        QCoro::waitFor(state.voice()->disconnectVoice());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_fault_soak: %s\n", e.what());
        return 1;
    }
    return 0;
}
