// Times what the player waits for when the presence check reports a new room: from the
// presence reply reaching the page state to "Voix connectée dans {room}.", for a join (no
// room yet) and for a switch (room A to room B). The page state runs against the scripted
// HTTPS backend, the LiveKit engine, a livekit-server on loopback and PulseAudio. LiveKit's
// own Python SDK opens each room first, which gives its bare connect time in the same run
// and a participant that must see the player arrive and, once the hold ends, leave; a
// third SDK participant changes rooms (disconnect, then connect) for the switch's reference.
// Prints each run, the medians, the ratios and each step's share.
//
//   bench_voice_switch [runs]      (default 7; tools as for the voice tests)

#include "process_figures.h"
#include "voice_bench.h"
#include "support/page_fixture.h"
#include "support/voice/voice_stack.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>

using namespace twc;
using twc::bench::median;
using namespace twc::test;
using namespace twc::test::voice;

namespace {

const QString kEventToken = QStringLiteral("bench-event-token");
const QString kLogin = QStringLiteral("bench-player");

double ratio(double a, double b) { return b > 0 ? a / b : 0; }

// Milliseconds; a stage the page did not show separately stays at -1.
struct CheckTiming {
    double request = -1; // check called -> presence reply taken in (round trip to the backend)
    double shown = -1;   // presence reply taken in -> "Voix connectée dans {room}."
    double leave = -1;   // reply -> token asked for (a join; a hand-over keeps "Bascule voix" shown instead)
    double token = -1;   // token asked for -> token reply taken in
    double engine = -1;  // token reply -> connected (engine connect, microphone, devices)
    double connect = -1;    // token reply -> the engine has joined the room
    double microphone = -1; // joined -> microphone published
    double devices = -1;    // microphone published -> connected text (devices, repaint)
};

// The voice log's own lines mark the engine's steps inside one attempt.
QElapsedTimer stepClock;
qint64 roomJoinedNs = -1, microphoneNs = -1;
QtMessageHandler chained = nullptr;

void markSteps(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.contains(QStringLiteral("rejoint en tant que")))
        roomJoinedNs = stepClock.nsecsElapsed();
    else if (message.contains(QStringLiteral("micro publié")))
        microphoneNs = stepClock.nsecsElapsed();
    if (chained)
        chained(type, context, message);
}

void scriptRoom(HttpsTestServer &backend, const LiveKitServer &server, const QString &room)
{
    backend.script("/api/voice_presence_status.php", ScriptedReply::json(presenceJson(true, room)));
    backend.script("/api/livekit_token.php",
                   ScriptedReply::json(tokenJson(server.url(), server.token(room, kLogin), room, kLogin)));
}

// Runs one presence check that reports `room` and times it through the page's own
// notifications, as the view would learn of each step: the reply is taken in when the
// presence text names the room (set as the reply is read, before any voice work), and the
// player sees the result when the voice text says connected.
CheckTiming timeCheck(LauncherHomePageState &state, const QString &room)
{
    const QString presenceText = QStringLiteral("Présence Luanti détectée dans ") + room + QStringLiteral(".");
    const QString askingText = QStringLiteral("Demande du token LiveKit...");
    const QString connectingText = QStringLiteral("Connexion LiveKit à ") + room + QStringLiteral("...");
    const QString connectedText = QStringLiteral("Voix connectée dans ") + room + QStringLiteral(".");
    QElapsedTimer &clock = stepClock;
    roomJoinedNs = microphoneNs = -1;
    qint64 replyNs = -1, askingNs = -1, connectingNs = -1, shownNs = -1;
    QObject scope; // ends the connection with this frame, even when the check throws
    QObject::connect(state.voice(), &VoiceSession::changed, &scope, [&] {
        const qint64 now = clock.nsecsElapsed();
        const QString voice = state.voice()->voiceStatus();
        if (replyNs < 0 && state.voice()->presenceStatus() == presenceText)
            replyNs = now;
        if (askingNs < 0 && voice == askingText)
            askingNs = now;
        if (connectingNs < 0 && voice == connectingText)
            connectingNs = now;
        if (shownNs < 0 && voice == connectedText)
            shownNs = now;
    });
    clock.start();
    await(state.voice()->syncVoiceRoomWithLuanti());
    // The last notification is queued behind the end of the check.
    QElapsedTimer drain;
    drain.start();
    while (shownNs < 0 && drain.elapsed() < 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (shownNs < 0 || replyNs < 0)
        throw std::runtime_error(qPrintable(QStringLiteral("check for %1 ended with \"%2\" / \"%3\"")
                                                .arg(room, state.voice()->voiceStatus(), state.statusMessage())));
    if (!state.voice()->voiceConnected() || state.voice()->currentVoiceRoom() != std::optional<QString>(room))
        throw std::runtime_error(qPrintable(QStringLiteral("connected text shown but not in %1").arg(room)));
    auto span = [](qint64 from, qint64 to) { return from >= 0 && to >= from ? (to - from) / 1e6 : -1.0; };
    return {replyNs / 1e6,
            span(replyNs, shownNs),
            span(replyNs, askingNs),
            span(askingNs, connectingNs),
            span(connectingNs, shownNs),
            span(connectingNs, roomJoinedNs),
            span(roomJoinedNs, microphoneNs),
            span(microphoneNs, shownNs)};
}

// Median of the stages the page showed separately.
double stageMedian(const QList<CheckTiming> &checks, double CheckTiming::*stage)
{
    QList<double> values;
    for (const CheckTiming &c : checks)
        if (c.*stage >= 0)
            values << c.*stage;
    return values.isEmpty() ? -1 : median(values);
}

// Waits until the bot sees the player (or no longer does); outside the timings.
void requireSeen(BotParticipant &bot, bool seen, const QString &room)
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 15000) {
        if (bot.sees(kLogin) == seen)
            return;
        QCoreApplication::processEvents();
        QThread::msleep(50);
    }
    throw std::runtime_error(qPrintable(QStringLiteral("the participant in %1 %2 the player")
                                            .arg(room, seen ? QStringLiteral("never sees") : QStringLiteral("still sees"))));
}

void sdkJoins(std::unique_ptr<BotParticipant> &bot, const LiveKitServer &server, const QString &room,
              QList<double> &connectTimes)
{
    bot = std::make_unique<BotParticipant>();
    bot->start();
    connectTimes << bot->join(server.url(), server.token(room, QStringLiteral("sdk-") + room))
                        .value(QStringLiteral("connect_ms"))
                        .toDouble();
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 7;
    if (!bench::voiceToolsReady(TWC_LIVEKIT_ENGINE_FILE))
        return 2;
    try {
        bench::VoiceBenchStack stack;
        const LiveKitServer &server = stack.server;
        const auto &facility = stack.facility;
        HttpsTestServer backend;
        chained = qInstallMessageHandler(markSteps); // after the console's own handler

        PageFixture page(backend.baseUrl(), facility);
        page.signIn(kEventToken, kLogin);
        // Automatic voice off: only the checks timed here run.
        await(page.state->voice()->onAutoConnectVoiceChanged(false));
        LauncherHomePageState &state = *page.state;

        QList<CheckTiming> joins, switches;
        QList<double> sdks, sdkSwitches;
        std::printf("                    SDK connect   SDK    presence request\n");
        std::printf("run    join  switch      A       B  switch    join  switch   (ms)\n");
        for (int i = 0; i < runs; ++i) {
            // Fresh rooms each run: every switch really moves. An SDK participant opens each
            // room first, as a room the player walks into usually has someone in it; its
            // connect into the empty room is the SDK's bare connect time.
            const QString roomA = QStringLiteral("bench-a-%1").arg(i);
            const QString roomB = QStringLiteral("bench-b-%1").arg(i);
            std::unique_ptr<BotParticipant> inA, inB;
            sdkJoins(inA, server, roomA, sdks);
            sdkJoins(inB, server, roomB, sdks);
            // A third SDK participant changes rooms as the player does, for the switch's reference.
            BotParticipant mover;
            mover.start();
            mover.join(server.url(), server.token(roomA, QStringLiteral("sdk-mover")));

            scriptRoom(backend, server, roomA);
            const CheckTiming join = timeCheck(state, roomA);
            requireSeen(*inA, true, roomA);

            scriptRoom(backend, server, roomB);
            const CheckTiming move = timeCheck(state, roomB);
            requireSeen(*inB, true, roomB);
            requireSeen(*inA, false, roomA);

            const QJsonObject moved = mover.call({{QStringLiteral("cmd"), QStringLiteral("switch")},
                                                  {QStringLiteral("url"), server.url()},
                                                  {QStringLiteral("token"), server.token(roomB, QStringLiteral("sdk-mover"))}},
                                                 60000);
            sdkSwitches << moved.value(QStringLiteral("disconnect_ms")).toDouble()
                                   + moved.value(QStringLiteral("connect_ms")).toDouble();

            await(state.voice()->disconnectVoice());
            if (state.voice()->voiceConnected())
                throw std::runtime_error("voice still connected after leaving");

            std::printf("%3d  %6.1f  %6.1f  %6.1f  %6.1f  %6.1f    %6.1f  %6.1f\n", i + 1, join.shown, move.shown,
                        sdks[sdks.size() - 2], sdks.last(), sdkSwitches.last(), join.request, move.request);
            std::fflush(stdout);
            joins << join;
            switches << move;
        }
        const double j = stageMedian(joins, &CheckTiming::shown), s = stageMedian(switches, &CheckTiming::shown);
        const double k = median(sdks), ks = median(sdkSwitches);
        auto stages = [&](const char *name, const QList<CheckTiming> &checks) {
            const double whole = stageMedian(checks, &CheckTiming::shown);
            const auto share = [&](const char *step, double CheckTiming::*stage) {
                const double ms = stageMedian(checks, stage);
                std::printf("    %-34s %6.1f ms  %3.0f %%\n", step, ms, whole > 0 ? 100.0 * ms / whole : 0);
            };
            std::printf("  %s (%.1f ms):\n", name, whole);
            share("leave the old room", &CheckTiming::leave);
            share("media token request", &CheckTiming::token);
            share("engine connect", &CheckTiming::connect);
            share("microphone published", &CheckTiming::microphone);
            share("devices and the connected text", &CheckTiming::devices);
        };
        std::printf("\nmedian over %d runs, from the presence reply taken in to \"Voix connectée dans {room}.\":\n", runs);
        std::printf("  join   (no room -> room):  %.1f ms, %.2f x the SDK's connect\n", j, ratio(j, k));
        std::printf("  switch (room A -> room B): %.1f ms, %.2f x the SDK's disconnect + connect\n", s, ratio(s, ks));
        std::printf("  SDK bare connect:          %.1f ms (%lld connects; its bot's room.connect into an empty room)\n", k,
                    static_cast<long long>(sdks.size()));
        std::printf("  SDK switch:                %.1f ms (its bot's room.disconnect, then room.connect into the next room)\n", ks);
        std::printf("steps (medians; -1: not shown separately):\n");
        stages("join  ", joins);
        stages("switch", switches);
        std::printf("  before the start point, check called -> presence reply taken in: join %.1f, switch %.1f ms\n",
                    stageMedian(joins, &CheckTiming::request), stageMedian(switches, &CheckTiming::request));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "benchmark failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
