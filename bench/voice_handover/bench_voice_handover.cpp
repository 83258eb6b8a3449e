// A scripted walk across three rooms and back along a border (lobby, hall, garden, hall,
// garden, hall, one presence check every 2 s), run twice on the same machine: with the
// session's hand-over, and leaving each room before joining the next (the order voice
// used before the hand-over, driven here as a leave then a join). A bot talks in each room
// (440, 660, 880 Hz) and the player's microphone carries 1000 Hz. For each change it prints
// the longest silence on the player's output (the sink's monitor), the time from the
// presence check to the new room's bot hearing the player, the player's connections to
// the media server and the new ones made (token requests), and the voice texts shown.
// Runs against the scripted HTTPS backend, the LiveKit engine, a livekit-server on
// loopback and PulseAudio.
//
//   bench_voice_handover       (tools as for the voice tests)

#include "voice_bench.h"
#include "support/page_fixture.h"
#include "support/voice/voice_stack.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QGuiApplication>

#include <cstdio>
#include <memory>
#include <stdexcept>

using namespace twc;
using namespace twc::test;
using namespace twc::test::voice;

namespace {

const QString kEventToken = QStringLiteral("bench-event-token");
const QString kLogin = QStringLiteral("bench-walker");
constexpr int kCheckEveryMs = 2000;

struct Walk {
    LiveKitServer &server;
    PulseAudioDaemon &pulse;
    HttpsTestServer &backend;
    LauncherHomePageState &state;
    QStringList rooms;
    std::vector<std::unique_ptr<BotParticipant>> bots;

    void script(const QString &room)
    {
        backend.script("/api/voice_presence_status.php", ScriptedReply::json(presenceJson(true, room)));
        backend.script("/api/livekit_token.php",
                       ScriptedReply::json(tokenJson(server.url(), server.token(room, kLogin), room, kLogin)));
    }

    int tokenRequests() const
    {
        int n = 0;
        for (const RecordedRequest &r : backend.requests())
            n += r.path == "/api/livekit_token.php";
        return n;
    }

    int connectionsHeld() const
    {
        int n = 0;
        for (const QString &room : rooms) {
            for (const QJsonValue &p : server.participants(room))
                n += p[QStringLiteral("identity")].toString() == kLogin;
        }
        return n;
    }

    BotParticipant &botIn(const QString &room) { return *bots[size_t(rooms.indexOf(room))]; }
};

void pause(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// One change to `room`; leaveFirst: leave, then join (the order before the hand-over).
void change(Walk &walk, const QString &from, const QString &room, bool leaveFirst, int &newConnections)
{
    QStringList texts;
    QObject scope;
    QObject::connect(walk.state.voice(), &VoiceSession::changed, &scope, [&] {
        const QString text = walk.state.voice()->voiceStatus();
        if (texts.isEmpty() || texts.last() != text)
            texts << text;
    });
    const int tokensBefore = walk.tokenRequests();
    MonitorRecording recording(QString::fromLatin1(PulseAudioDaemon::kOutA));
    recording.start();
    pause(300);
    walk.script(room);
    const qint64 startedAt = QDateTime::currentMSecsSinceEpoch();
    QElapsedTimer clock;
    clock.start();
    if (leaveFirst && !from.isEmpty())
        await(walk.state.voice()->disconnectVoice());
    await(walk.state.voice()->syncVoiceRoomWithLuanti());
    const qint64 joinedMs = clock.elapsed();
    if (walk.state.voice()->currentVoiceRoom() != std::optional<QString>(room))
        throw std::runtime_error(qPrintable(QStringLiteral("not in %1: %2").arg(room, walk.state.voice()->voiceStatus())));
    qint64 heardAt = -1;
    while (heardAt < 0 && clock.elapsed() < 10000) {
        heardAt = walk.botIn(room).firstAudioAfter(kLogin, startedAt);
        if (heardAt < 0)
            pause(50);
    }
    pause(std::max<qint64>(0, 1500 - (clock.elapsed() - joinedMs)));
    const QByteArray heard = recording.stop();
    const int silence = longestSilenceMs(heard, 48000, 0.01);
    const int made = walk.tokenRequests() - tokensBefore;
    newConnections += made;
    std::printf("  %-7s -> %-7s  silence %4d ms  heard by its bot after %5lld ms (joined %5lld ms)  "
                "connections %d (+%d)\n      texts: %s\n",
                qPrintable(from.isEmpty() ? QStringLiteral("-") : from), qPrintable(room), silence,
                static_cast<long long>(heardAt < 0 ? -1 : heardAt - startedAt), static_cast<long long>(joinedMs),
                walk.connectionsHeld(), made, qPrintable(texts.join(QLatin1String(" | "))));
    std::fflush(stdout);
}

void runWalk(Walk &walk, const QString &name, bool leaveFirst, const QString &tag)
{
    const QStringList path{tag + QStringLiteral("lobby"), tag + QStringLiteral("hall"), tag + QStringLiteral("garden"),
                           tag + QStringLiteral("hall"), tag + QStringLiteral("garden"), tag + QStringLiteral("hall")};
    walk.rooms = {path[0], path[1], path[2]};
    walk.bots.clear();
    const double tones[] = {440, 660, 880};
    for (int i = 0; i < 3; ++i) {
        auto bot = std::make_unique<BotParticipant>();
        bot->start();
        bot->join(walk.server.url(), walk.server.token(walk.rooms[i], QStringLiteral("bot-%1").arg(i)));
        bot->publishTone(tones[i]);
        walk.bots.push_back(std::move(bot));
    }
    std::printf("\n%s\n", qPrintable(name));
    int made = 0;
    QString from;
    for (const QString &room : path) {
        QElapsedTimer step;
        step.start();
        change(walk, from, room, leaveFirst, made);
        from = room;
        pause(std::max<qint64>(0, kCheckEveryMs - step.elapsed()));
    }
    pause(VoiceSession::kHoldMs + 2000);
    std::printf("  new connections on the walk: %d; connections after the hold: %d\n", made, walk.connectionsHeld());
    await(walk.state.voice()->disconnectVoice());
    pause(1000);
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (!bench::voiceToolsReady(TWC_LIVEKIT_ENGINE_FILE))
        return 2;
    try {
        bench::VoiceBenchStack stack;
        HttpsTestServer backend;
        stack.pulse.playTone(QString::fromLatin1(PulseAudioDaemon::kFeedA), 1000);
        PageFixture page(backend.baseUrl(), stack.facility);
        page.signIn(kEventToken, kLogin);
        await(page.state->voice()->onAutoConnectVoiceChanged(false)); // only the walk's checks
        Walk walk{stack.server, stack.pulse, backend, *page.state, {}, {}};
        std::printf("walk: lobby, hall, garden, hall, garden, hall; a check every %d ms; hold %d ms, fade %d ms\n",
                    kCheckEveryMs, VoiceSession::kHoldMs, VoiceSession::kFadeMs);
        std::printf("silence: longest run of 10 ms windows below 1 %% of full scale on the output, from 300 ms\n"
                    "before the check to 1.5 s after the join\n");
        runWalk(walk, QStringLiteral("hand-over (the session as it is):"), false, QStringLiteral("h-"));
        runWalk(walk, QStringLiteral("leave, then join (the order before the hand-over):"), true, QStringLiteral("l-"));
        stack.pulse.stopTone(QString::fromLatin1(PulseAudioDaemon::kFeedA));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "benchmark failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
