// The launcher's side of the call comparison (bench_compare.py --call): one round of the
// page state with its window on the session's display, in a room of a local livekit-server
// with one bot, the real engine and a private PulseAudio. The microphone hears silence,
// as a player who does not talk. For the microphone always on, for push-to-talk between
// presses and for voice activation below its threshold, the bot silent then sending a
// steady tone, it prints the process's
// processor time (% of a core) and each kind of thread's wake-ups per second over each
// phase and each kind's share of it, and its resident memory at the end, as one JSON line
// on standard output.
//
//   bench_call_side [seconds per phase]      (default 8)

#include "app/scene_graph.h"
#include "process_figures.h"
#include "support/page_fixture.h"
#include "support/qml_window.h"
#include "voice_bench.h"
#include "voice/keys/push_to_talk.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <stdexcept>

using namespace twc;
using namespace twc::test;
using namespace twc::test::voice;

namespace {

const QString kLogin = QStringLiteral("joueur");
const QString kRoom = QStringLiteral("event_1_lobby");

using bench::spin;

double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// % of one core over ms of wall time, the event loop turning; the wake-ups per second of
// each kind of thread (by name) over the same time, and each kind's % of a core.
double cpuPercentOver(int ms, QJsonObject &wakeups, QJsonObject &threadCpu)
{
    const QMap<QString, qint64> switches = bench::threadSwitches();
    const QMap<QString, qint64> threadNs = bench::threadCpuNs();
    const double cpu = cpuSeconds();
    const qint64 started = QDateTime::currentMSecsSinceEpoch();
    spin(ms);
    const double seconds = double(QDateTime::currentMSecsSinceEpoch() - started) / 1000.0;
    const double percent = (cpuSeconds() - cpu) * 100.0 / seconds;
    const QMap<QString, qint64> after = bench::threadSwitches();
    for (auto it = after.cbegin(); it != after.cend(); ++it)
        wakeups.insert(it.key(), std::round(double(it.value() - switches.value(it.key())) / seconds));
    const QMap<QString, qint64> threadNsAfter = bench::threadCpuNs();
    for (auto it = threadNsAfter.cbegin(); it != threadNsAfter.cend(); ++it) {
        const double share = double(it.value() - threadNs.value(it.key())) / 1e7 / seconds;
        if (share >= 0.005)
            threadCpu.insert(it.key(), std::round(share * 100.0) / 100.0);
    }
    return percent;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    // The launcher's own choice of scene graph for this display.
    const SceneGraphDecision graph = applySceneGraphChoice();
    const int phaseMs = (argc > 1 ? std::max(2, atoi(argv[1])) : 8) * 1000;
    if (!bench::voiceToolsReady(TWC_LIVEKIT_ENGINE_FILE))
        return 2;
    try {
        bench::VoiceBenchStack stack;
        HttpsTestServer backend;
        PageFixture page(backend.baseUrl(), stack.facility);
        page.signIn(QStringLiteral("compare-event-token"), kLogin);
        LauncherHomePageState &state = *page.state;
        QmlWindow window(&state);
        BotParticipant bot;
        bot.start();
        bot.join(stack.server.url(), stack.server.token(kRoom, QStringLiteral("bot")));
        bot.publishTone(440, 0.0);
        backend.script("/api/voice_presence_status.php", ScriptedReply::json(presenceJson(true, kRoom)));
        backend.script("/api/livekit_token.php",
                       ScriptedReply::json(tokenJson(stack.server.url(), stack.server.token(kRoom, kLogin), kRoom, kLogin)));
        QCoro::waitFor(state.voice()->onAutoConnectVoiceChanged(true));
        QCoro::waitFor(state.voice()->syncVoiceRoomWithLuanti());
        for (int waited = 0; !state.voice()->voiceConnected() && waited < 20000; waited += 100)
            spin(100);
        if (!state.voice()->voiceConnected())
            throw std::runtime_error(("not in voice: " + state.voice()->voiceStatus()).toStdString());
        spin(3000); // subscriptions, the first repaints, the mix's start

        QJsonObject figures;
        using Mode = hotkeys::PushToTalk::Mode;
        for (const Mode chosen : {Mode::AlwaysOn, Mode::PushToTalk, Mode::VoiceActivation}) {
            const bool pushToTalk = chosen == Mode::PushToTalk;
            // The gate is the recording's (chosen in the page); push-to-talk between presses is
            // the session told that the key is up.
            state.pushToTalk()->chooseMode(chosen == Mode::VoiceActivation ? Mode::VoiceActivation : Mode::AlwaysOn);
            state.voice()->setKeyTransmits(!pushToTalk);
            QJsonObject mode;
            bot.setToneLevel(0.0);
            spin(1000);
            QJsonObject silentWakeups, speakingWakeups, silentThreads, speakingThreads;
            mode.insert(QStringLiteral("silent"), cpuPercentOver(phaseMs, silentWakeups, silentThreads));
            bot.setToneLevel(0.3);
            spin(1000);
            mode.insert(QStringLiteral("speaking"), cpuPercentOver(phaseMs, speakingWakeups, speakingThreads));
            mode.insert(QStringLiteral("wakeups_silent"), silentWakeups);
            mode.insert(QStringLiteral("wakeups_speaking"), speakingWakeups);
            mode.insert(QStringLiteral("threads_silent"), silentThreads);
            mode.insert(QStringLiteral("threads_speaking"), speakingThreads);
            if (chosen == Mode::AlwaysOn) // the tone reached the player's output
                figures.insert(QStringLiteral("heard_rms"),
                               stack.pulse.listen(QString::fromLatin1(PulseAudioDaemon::kOutA), 1.0).second);
            figures.insert(chosen == Mode::PushToTalk        ? QStringLiteral("push_to_talk")
                           : chosen == Mode::VoiceActivation ? QStringLiteral("voice_activation")
                                                             : QStringLiteral("always"),
                           mode);
        }
        figures.insert(QStringLiteral("rss_mb"), double(bench::residentKiB()) / 1024.0);
        figures.insert(QStringLiteral("scene_graph"), graph.reason);
        QCoro::waitFor(state.voice()->disconnectVoice());
        std::printf("%s\n", QJsonDocument(figures).toJson(QJsonDocument::Compact).constData());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_call_side: %s\n", e.what());
        return 1;
    }
    return 0;
}
