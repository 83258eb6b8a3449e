// The microphone modes in a call, as a player in the game uses them: push-to-talk with the
// game's window (another X client) focused and keys going through the X server as a
// keyboard's do, a bot on LiveKit's SDK in the room hearing the launcher's microphone only
// while the key is held; and voice activation, where nothing at all is sent below the
// threshold. The real engine, livekit-server, PulseAudio and the scripted HTTPS backend.

#include "keys_fixture.h"
#include "support/page_fixture.h"
#include "support/page_state_access.h"
#include "support/voice/voice_stack.h"
#include "voice/engine/livekit_room_client.h"
#include "voice/engine/livekit_voice_facility.h"
#include "voice/keys/push_to_talk.h"
#include "voice/voice_gate.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QTest>

using namespace twc;
using namespace twc::hotkeys;
using namespace twc::test;
using namespace twc::test::voice;

namespace {

const QString kLogin = QStringLiteral("alice");
const QString kRoom = QStringLiteral("event_1_lobby");
constexpr int kTimeout = 20000;
constexpr double kLoud = 0.02;

qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

} // namespace

class PushToTalkCallTest : public QObject {
    Q_OBJECT
    PulseAudioDaemon m_pulse;
    std::unique_ptr<LiveKitServer> m_server;
    std::unique_ptr<HttpsTestServer> m_backend;
    std::shared_ptr<VoiceFacility> m_voice;

    // Nothing loud from the player reaches the bot from `since` on, waiting `forMs`.
    static bool silentSince(BotParticipant &bot, qint64 since, int forMs)
    {
        QTest::qWait(forMs);
        return bot.firstAudioAfter(kLogin, since, kLoud) < 0;
    }

    // The bot in the room, the player's microphone hearing a tone, and the backend saying
    // the player is in the room: the next presence check joins.
    void enterWithBot(BotParticipant &bot)
    {
        bot.start();
        bot.join(m_server->url(), m_server->token(kRoom, QStringLiteral("bot")));
        m_pulse.playTone(QString::fromLatin1(PulseAudioDaemon::kFeedA), 440);
        m_backend->script("/api/voice_presence_status.php", ScriptedReply::json(presenceJson(true, kRoom)));
        m_backend->script("/api/livekit_token.php",
                          ScriptedReply::json(tokenJson(m_server->url(), m_server->token(kRoom, kLogin), kRoom, kLogin)));
    }

private Q_SLOTS:
    void initTestCase()
    {
        const QString missing = missingVoiceTools();
        if (!missing.isEmpty())
            QSKIP(qPrintable(missing));
        guarded([&] {
            m_pulse.start(); // before the engine opens audio
            m_server = std::make_unique<LiveKitServer>();
            m_server->start();
            m_backend = std::make_unique<HttpsTestServer>();
            m_voice = makeLiveKitVoiceFacility();
        });
    }

    void heardOnlyWhileTheKeyIsHeldAndTheMuteKeyToggles()
    {
        guarded([&] {
            FocusedWindow game;
            QString why;
            QVERIFY2(game.open(&why), qPrintable(why));
            PageFixture page(m_backend->baseUrl(), m_voice);
            page.signIn(QStringLiteral("evt-token"), kLogin);
            VoiceSession &voice = *page.state->voice();
            QCoro::waitFor(voice.onAutoConnectVoiceChanged(false));
            PushToTalk &keys = *page.state->pushToTalk();
            QVERIFY2(keys.available(), qPrintable(keys.unavailableText()));
            keys.chooseMode(PushToTalk::Mode::PushToTalk);
            keys.startChoosing(PushToTalk::Role::Talk);
            QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("F9")}));
            QTRY_COMPARE_WITH_TIMEOUT(keys.talkKey(), QStringLiteral("F9"), kTimeout);
            keys.startChoosing(PushToTalk::Role::Mute);
            QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("F10")}));
            QTRY_COMPARE_WITH_TIMEOUT(keys.muteKey(), QStringLiteral("F10"), kTimeout);

            BotParticipant bot;
            enterWithBot(bot);
            const qint64 joinedAt = nowMs();
            QCoro::waitFor(voice.syncVoiceRoomWithLuanti());
            QVERIFY2(voice.voiceConnected(), qPrintable(voice.voiceStatus()));
            QVERIFY(voice.microphoneEnabled()); // the player's choice is on; the key decides
            // Published from the join on, silent between presses.
            QTRY_COMPARE_WITH_TIMEOUT(bot.tracksOf(kLogin).size(), 1, kTimeout);
            QVERIFY(silentSince(bot, joinedAt + 500, 2000));

            for (int press = 1; press <= 2; ++press) {
                const qint64 down = nowMs();
                QVERIFY(xdotool({QStringLiteral("keydown"), QStringLiteral("F9")}));
                QTRY_VERIFY_WITH_TIMEOUT(bot.firstAudioAfter(kLogin, down, kLoud) >= 0, kTimeout);
                qInfo("press %d: key down -> heard by the bot in %lld ms", press, bot.firstAudioAfter(kLogin, down, kLoud) - down);
                QVERIFY(xdotool({QStringLiteral("keyup"), QStringLiteral("F9")}));
                const qint64 up = nowMs();
                // After the tail and the way through the server, nothing more.
                QVERIFY(silentSince(bot, up + PushToTalk::kTailMs + 600, 2000));
                QCOMPARE(bot.tracksOf(kLogin).size(), 1); // muted and unmuted, never published again
            }
            // The game's window got the key: nothing took it away.
            QVERIFY(game.got(QStringLiteral("KeyPress"), QStringLiteral("F9")));
            QVERIFY(game.got(QStringLiteral("KeyRelease"), QStringLiteral("F9")));

            // The mute key turns the microphone off: a held talk key sends nothing.
            QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("F10")}));
            QTRY_VERIFY_WITH_TIMEOUT(!voice.microphoneEnabled(), kTimeout);
            QCOMPARE(voice.voiceStatus(), QStringLiteral("Micro muet."));
            const qint64 mutedDown = nowMs();
            QVERIFY(xdotool({QStringLiteral("keydown"), QStringLiteral("F9")}));
            QVERIFY(silentSince(bot, mutedDown, 2000));
            QVERIFY(xdotool({QStringLiteral("keyup"), QStringLiteral("F9")}));
            // Pressed again: on, and the talk key is heard again.
            QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("F10")}));
            QTRY_VERIFY_WITH_TIMEOUT(voice.microphoneEnabled(), kTimeout);
            QCOMPARE(voice.voiceStatus(), QStringLiteral("Micro activé."));
            QVERIFY(silentSince(bot, nowMs() + 300, 1500)); // on, but the talk key is up
            const qint64 again = nowMs();
            QVERIFY(xdotool({QStringLiteral("keydown"), QStringLiteral("F9")}));
            QTRY_VERIFY_WITH_TIMEOUT(bot.firstAudioAfter(kLogin, again, kLoud) >= 0, kTimeout);
            QVERIFY(xdotool({QStringLiteral("keyup"), QStringLiteral("F9")}));

            // Back to "Toujours actif": heard without any key.
            keys.chooseMode(PushToTalk::Mode::AlwaysOn);
            const qint64 alwaysOn = nowMs();
            QTRY_VERIFY_WITH_TIMEOUT(bot.firstAudioAfter(kLogin, alwaysOn, kLoud) >= 0, kTimeout);
            m_pulse.stopTone(QString::fromLatin1(PulseAudioDaemon::kFeedA));
            QCoro::waitFor(voice.disconnectVoice());
        });
    }

    // The tone reaches the bot while it passes the threshold, and below it the engine sends
    // no packet at all (its statistics), the track published and unmuted throughout.
    void voiceActivationSendsOnlyAboveTheThreshold()
    {
        guarded([&] {
            PageFixture page(m_backend->baseUrl(), m_voice);
            page.signIn(QStringLiteral("evt-token"), kLogin);
            VoiceSession &voice = *page.state->voice();
            QCoro::waitFor(voice.onAutoConnectVoiceChanged(false));
            PushToTalk &keys = *page.state->pushToTalk();
            keys.chooseMode(PushToTalk::Mode::VoiceActivation);
            keys.setVoiceThreshold(0.0); // above anything the tone reaches

            BotParticipant bot;
            enterWithBot(bot);
            QCoro::waitFor(voice.syncVoiceRoomWithLuanti());
            QVERIFY2(voice.voiceConnected(), qPrintable(voice.voiceStatus()));
            QTRY_COMPARE_WITH_TIMEOUT(bot.tracksOf(kLogin).size(), 1, kTimeout);
            auto *client = qobject_cast<engine::LiveKitRoomClient *>(PageStateTestAccess::room(*page.state).get());
            QVERIFY(client);
            QVERIFY(!client->microphoneMuted());
            const auto sent = [&] { return QCoro::waitFor(client->pathCounters()).audioPacketsSent; };

            // Below the threshold: silence at the bot, and nothing sent.
            QTest::qWait(1000);
            const quint64 before = sent();
            QVERIFY(silentSince(bot, nowMs(), 2000));
            const quint64 quiet = sent() - before;
            qInfo("below the threshold: %llu audio packets in 2 s", qulonglong(quiet));
            QCOMPARE(quiet, 0u);

            // The threshold under the tone: heard, at the codec's pace.
            const qint64 lowered = nowMs();
            keys.setVoiceThreshold(-40.0);
            QTRY_VERIFY_WITH_TIMEOUT(bot.firstAudioAfter(kLogin, lowered, kLoud) >= 0, kTimeout);
            qInfo("threshold lowered -> heard by the bot in %lld ms", bot.firstAudioAfter(kLogin, lowered, kLoud) - lowered);
            const quint64 speaking = sent();
            QTest::qWait(2000);
            const quint64 loud = sent() - speaking;
            qInfo("above the threshold: %llu audio packets in 2 s", qulonglong(loud));
            QVERIFY(loud >= 50); // 20 ms packets: about 100

            // The tone stops: after the hold, nothing more is sent.
            m_pulse.stopTone(QString::fromLatin1(PulseAudioDaemon::kFeedA));
            QTest::qWait(VoiceGate::kHoldFrames * 10 + 700);
            const quint64 afterHold = sent();
            QVERIFY(silentSince(bot, nowMs(), 1500));
            QCOMPARE(sent() - afterHold, 0u);
            QCOMPARE(bot.tracksOf(kLogin).size(), 1); // never muted, never published again
            QVERIFY(!client->microphoneMuted());
            QCoro::waitFor(voice.disconnectVoice());
        });
    }

    void cleanupTestCase()
    {
        m_voice.reset();
        if (m_server)
            m_server->stop();
        m_pulse.stop();
    }
};

QTEST_MAIN(PushToTalkCallTest)
#include "tst_push_to_talk_call.moc"
