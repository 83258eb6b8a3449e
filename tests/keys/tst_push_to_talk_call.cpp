// Push-to-talk in a call, as a player in the game uses it: the game's window (another X
// client) has the focus, keys go through the X server as a keyboard's do, and a bot on
// LiveKit's SDK in the room hears the launcher's microphone only while the key is held.
// The real engine, livekit-server, PulseAudio and the scripted HTTPS backend.

#include "keys_fixture.h"
#include "support/page_fixture.h"
#include "support/voice/voice_stack.h"
#include "voice/engine/livekit_voice_facility.h"
#include "voice/keys/push_to_talk.h"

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
            bot.start();
            bot.join(m_server->url(), m_server->token(kRoom, QStringLiteral("bot")));
            m_pulse.playTone(QString::fromLatin1(PulseAudioDaemon::kFeedA), 440);
            m_backend->script("/api/voice_presence_status.php", ScriptedReply::json(presenceJson(true, kRoom)));
            m_backend->script("/api/livekit_token.php",
                              ScriptedReply::json(tokenJson(m_server->url(), m_server->token(kRoom, kLogin), kRoom, kLogin)));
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
