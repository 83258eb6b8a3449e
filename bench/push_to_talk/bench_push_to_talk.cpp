// Push-to-talk as the other players hear it, on the real stack (scripted HTTPS backend, the
// engine, livekit-server on loopback, PulseAudio null devices, a bot on LiveKit's SDK): the
// game's window (another X client) has the focus and the key goes through the X server as a
// keyboard's does. For each press:
//   - down: key down -> the bot receives the player's tone;
//   - up:   key up -> the last loud frame the bot receives (the 200 ms tail included).
//
//   bench_push_to_talk [presses]      (default 10; an X display, tools as for the voice tests)

#include "keys_fixture.h"
#include "support/page_fixture.h"
#include "voice/keys/push_to_talk.h"
#include "voice_bench.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QGuiApplication>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

using namespace twc;
using namespace twc::hotkeys;
using namespace twc::test;
using namespace twc::test::voice;

namespace {

const QString kLogin = QStringLiteral("bench-player");
const QString kRoom = QStringLiteral("bench_room");
constexpr double kLoud = 0.02;

qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n == 0 ? -1 : (n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

void spin(int ms)
{
    const qint64 until = nowMs() + ms;
    while (nowMs() < until) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
}

template <typename Pred>
bool waitFor(Pred pred, int ms)
{
    const qint64 until = nowMs() + ms;
    while (nowMs() < until) {
        if (pred())
            return true;
        spin(20);
    }
    return pred();
}

// The last loud frame the bot received from the player at or after from, or -1.
qint64 lastLoud(BotParticipant &bot, qint64 from)
{
    qint64 last = -1;
    for (qint64 at = bot.firstAudioAfter(kLogin, from, kLoud); at >= 0; at = bot.firstAudioAfter(kLogin, at + 1, kLoud))
        last = at;
    return last;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const int presses = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
    if (!bench::voiceToolsReady(TWC_LIVEKIT_ENGINE_FILE))
        return 2;
    try {
        bench::VoiceBenchStack stack;
        HttpsTestServer backend;
        FocusedWindow game;
        QString why;
        if (!game.open(&why))
            throw std::runtime_error(why.toStdString());
        PageFixture page(backend.baseUrl(), stack.facility);
        page.signIn(QStringLiteral("bench-event-token"), kLogin);
        VoiceSession &voice = *page.state->voice();
        QCoro::waitFor(voice.onAutoConnectVoiceChanged(false));
        PushToTalk &keys = *page.state->pushToTalk();
        if (!keys.available())
            throw std::runtime_error(keys.unavailableText().toStdString());
        keys.chooseMode(PushToTalk::Mode::PushToTalk);
        keys.startChoosing(PushToTalk::Role::Talk);
        xdotool({QStringLiteral("key"), QStringLiteral("F9")});
        if (!waitFor([&] { return keys.talkKey() == QStringLiteral("F9"); }, 5000))
            throw std::runtime_error("the talk key was not chosen");

        BotParticipant bot;
        bot.start();
        bot.join(stack.server.url(), stack.server.token(kRoom, QStringLiteral("bot")));
        stack.pulse.playTone(QString::fromLatin1(PulseAudioDaemon::kFeedA), 440);
        backend.script("/api/voice_presence_status.php", ScriptedReply::json(presenceJson(true, kRoom)));
        backend.script("/api/livekit_token.php",
                       ScriptedReply::json(tokenJson(stack.server.url(), stack.server.token(kRoom, kLogin), kRoom, kLogin)));
        QCoro::waitFor(voice.syncVoiceRoomWithLuanti());
        if (!voice.voiceConnected())
            throw std::runtime_error(voice.voiceStatus().toStdString());
        spin(2000); // published and subscribed

        QList<double> down, up;
        int missed = 0;
        std::printf("press  down->heard  up->silent   (ms)\n");
        for (int press = 1; press <= presses; ++press) {
            const qint64 pressed = nowMs();
            xdotool({QStringLiteral("keydown"), QStringLiteral("F9")});
            qint64 heard = -1;
            waitFor([&] { return (heard = bot.firstAudioAfter(kLogin, pressed, kLoud)) >= 0; }, 5000);
            spin(800); // speaking
            xdotool({QStringLiteral("keyup"), QStringLiteral("F9")});
            const qint64 released = nowMs();
            spin(1500); // the tail, the way through the server, then silence
            const qint64 last = lastLoud(bot, released - 50);
            if (heard < 0) {
                ++missed;
                std::printf("%5d  not heard\n", press);
                continue;
            }
            down << double(heard - pressed);
            up << double(last >= 0 ? last - released : 0);
            std::printf("%5d  %11.0f  %10.0f\n", press, down.last(), up.last());
            std::fflush(stdout);
        }
        std::printf("\nmedians over %d presses (ms): key down -> heard %.0f, key up -> last sound at the bot %.0f "
                    "(the tail is %d); never heard: %d\n",
                    presses, median(down), median(up), PushToTalk::kTailMs, missed);
        stack.pulse.stopTone(QString::fromLatin1(PulseAudioDaemon::kFeedA));
        QCoro::waitFor(voice.disconnectVoice());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_push_to_talk: %s\n", e.what());
        return 1;
    }
    return 0;
}
