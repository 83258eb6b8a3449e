// Voice following the player, against the real pieces: the HTTPS backend scripted per step,
// the LiveKit engine on a livekit-server in dev mode, PulseAudio devices, and bots on the
// official SDK that see and hear the launcher.

#include "support/voice/live_voice.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTest>

using namespace twc;
using namespace twc::test;
using namespace twc::test::voice;

namespace {
const QString kToken = QStringLiteral("evt-token/é 42");
const QString kLogin = QStringLiteral("alice");
const QString kLobby = QStringLiteral("event_1_lobby");
const QString kHall = QStringLiteral("event_1_hall");
} // namespace

class VoiceFlowTest : public QObject {
    Q_OBJECT

    LiveVoice m_live;

    void scriptRoom(const QString &room, bool present = true) { m_live.scriptRoom(room, kLogin, present); }

    // Automatic voice off: no timer checks run beside the test's own, so each step sees the
    // outcome of its own check (the timer is covered by the fault tests).
    static void manualOnly(PageFixture &page)
    {
        QCoro::waitFor(page.state->voice()->onAutoConnectVoiceChanged(false));
    }

    static void check(PageFixture &page)
    {
        QCoro::waitFor(page.state->voice()->syncVoiceRoomWithLuanti());
    }

    std::unique_ptr<BotParticipant> botIn(const QString &room, const QString &name) { return m_live.botIn(room, name); }

private Q_SLOTS:
    void initTestCase()
    {
        if (const QString missing = m_live.start(); !missing.isEmpty())
            QFAIL(qPrintable(missing));
    }

    void cleanup()
    {
        m_live.backend->clear();
        if (!m_live.server.running())
            m_live.server.start();
    }

    void checkThatSeesThePlayerJoinsThenSwitchesRooms()
    {
        PageFixture page(m_live.backend->baseUrl(), m_live.facility);
        page.signIn(kToken, kLogin);
        manualOnly(page);
        auto lobbyBot = botIn(kLobby, QStringLiteral("bot-lobby"));
        auto hallBot = botIn(kHall, QStringLiteral("bot-hall"));

        scriptRoom(kLobby);
        check(page);
        LauncherHomePageState &s = *page.state;
        QVERIFY2(s.voice()->voiceConnected(), qPrintable(s.voice()->voiceStatus()));
        QCOMPARE(s.voice()->currentVoiceRoom(), std::optional<QString>(kLobby));
        QCOMPARE(s.voice()->voiceStatus(), QStringLiteral("Voix connectée dans event_1_lobby."));
        QCOMPARE(s.statusMessage(), QStringLiteral("LiveKit connecté : event_1_lobby"));
        QCOMPARE(s.voice()->presenceStatus(), QStringLiteral("Présence Luanti détectée dans event_1_lobby."));
        QTRY_VERIFY_WITH_TIMEOUT(lobbyBot->sees(kLogin), 15000);
        // Joining saved the selections and listed PulseAudio's devices.
        QVERIFY(!s.audioDevices()->inputDevices().isEmpty());
        QVERIFY(!s.audioDevices()->outputDevices().isEmpty());

        // Same room reported again: nothing changes but the text.
        check(page);
        QCOMPARE(s.voice()->voiceStatus(), QStringLiteral("Voix connectée dans event_1_lobby."));

        // The player walks into the hall: the hall is joined with a new token beside the
        // lobby, which is left once its hold ends.
        scriptRoom(kHall);
        check(page);
        QCOMPARE(s.voice()->luantiRoom(), kHall);
        QCOMPARE(s.voice()->currentVoiceRoom(), std::optional<QString>(kHall));
        QCOMPARE(s.voice()->voiceStatus(), QStringLiteral("Voix connectée dans event_1_hall."));
        QTRY_VERIFY_WITH_TIMEOUT(hallBot->sees(kLogin), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(!lobbyBot->sees(kLogin), VoiceSession::kHoldMs + 15000);
        const QList<RecordedRequest> requests = m_live.backend->requests();
        QVERIFY(std::any_of(requests.begin(), requests.end(), [](const RecordedRequest &r) {
            return r.path == "/api/livekit_token.php" && r.target.contains("room=event_1_hall");
        }));

        // Letter case alone is another room.
        const QString upper = QStringLiteral("EVENT_1_hall");
        scriptRoom(upper);
        check(page);
        QVERIFY2(s.voice()->currentVoiceRoom() == std::optional<QString>(upper),
                 qPrintable(s.voice()->voiceStatus() + QLatin1Char('\n') + s.statusMessage()));

        QCoro::waitFor(s.voice()->disconnectVoice());
        QCOMPARE(s.voice()->voiceStatus(), QStringLiteral("Voix déconnectée."));
        QVERIFY(!s.voice()->voiceRoomPresent());
    }

    int tokenRequests() const
    {
        const QList<RecordedRequest> requests = m_live.backend->requests();
        return int(std::count_if(requests.begin(), requests.end(),
                                 [](const RecordedRequest &r) { return r.path == "/api/livekit_token.php"; }));
    }

    // The server's id of the player's connection in a room; empty when not there.
    QString connectionIn(const QString &room) const
    {
        for (const QJsonValue &p : m_live.server.participants(room)) {
            if (p[QStringLiteral("identity")].toString() == kLogin)
                return p[QStringLiteral("sid")].toString();
        }
        return {};
    }

    double levelHeard(double frequency) const
    {
        return toneLevelDb(m_live.pulse.record(QString::fromLatin1(PulseAudioDaemon::kOutA), 0.5), 48000, frequency);
    }

    // Walking lobby → hall with a bot talking in each: the player hears one room or the
    // other all along, the hall hears the player once joined and the lobby stops at once;
    // the lobby stays connected for the hold, so walking back costs no token and no new
    // connection; after the hold the room walked away from is left; leaving leaves both.
    void handOverWithoutAGapThenBackWithinTheHold()
    {
        PageFixture page(m_live.backend->baseUrl(), m_live.facility);
        page.signIn(kToken, kLogin);
        manualOnly(page);
        LauncherHomePageState &s = *page.state;
        auto lobbyBot = botIn(kLobby, QStringLiteral("bot-lobby"));
        auto hallBot = botIn(kHall, QStringLiteral("bot-hall"));
        lobbyBot->publishTone(440);
        hallBot->publishTone(660);
        const QString feed = QString::fromLatin1(PulseAudioDaemon::kFeedA);
        m_live.pulse.playTone(feed, 1000);
        const auto stopTone = qScopeGuard([&] { m_live.pulse.stopTone(feed); });

        scriptRoom(kLobby);
        check(page);
        QVERIFY2(s.voice()->voiceConnected(), qPrintable(s.voice()->voiceStatus()));
        TWC_VERIFY_HEARD(*lobbyBot, kLogin, 1000, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(levelHeard(440) > -40, 20000);
        const QString lobbyConnection = connectionIn(kLobby);
        QVERIFY(!lobbyConnection.isEmpty());

        MonitorRecording recording(QString::fromLatin1(PulseAudioDaemon::kOutA));
        recording.start();
        QTest::qWait(500);
        scriptRoom(kHall);
        check(page);
        QCOMPARE(s.voice()->currentVoiceRoom(), std::optional<QString>(kHall));
        QCOMPARE(s.voice()->voiceStatus(), QStringLiteral("Voix connectée dans event_1_hall."));
        QCOMPARE(s.voice()->state().held, std::optional<QString>(kLobby));
        QVERIFY(s.voice()->heldVoiceRoom());
        TWC_VERIFY_HEARD(*hallBot, kLogin, 1000, 10000);
        // heard() looks at the last second: "at once" is within that second and a little.
        QTRY_COMPARE_WITH_TIMEOUT(lobbyBot->heard(kLogin).first, 0.0, 2500);
        QVERIFY(lobbyBot->sees(kLogin)); // held
        QTest::qWait(1000);
        const QByteArray heard = recording.stop();
        const int gap = longestSilenceMs(heard, 48000, 0.01);
        qInfo("hand-over: %lld ms recorded, longest silence %d ms", qint64(heard.size() / 96), gap);
        QVERIFY2(gap <= 20, qPrintable(QStringLiteral("%1 ms of silence").arg(gap)));
        // The lobby faded out of the mix; the hall plays.
        QTRY_VERIFY_WITH_TIMEOUT(levelHeard(440) < -60, 5000);
        QVERIFY(levelHeard(660) > -40);

        // Back into the lobby within the hold: the same connection, no token asked.
        const int tokens = tokenRequests();
        const QString hallConnection = connectionIn(kHall);
        scriptRoom(kLobby);
        QElapsedTimer held;
        check(page);
        held.start();
        QCOMPARE(s.voice()->currentVoiceRoom(), std::optional<QString>(kLobby));
        QCOMPARE(s.voice()->voiceStatus(), QStringLiteral("Voix connectée dans event_1_lobby."));
        QCOMPARE(tokenRequests(), tokens);
        QCOMPARE(connectionIn(kLobby), lobbyConnection);
        TWC_VERIFY_HEARD(*lobbyBot, kLogin, 1000, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(hallBot->heard(kLogin).first, 0.0, 2500);
        QTRY_VERIFY_WITH_TIMEOUT(levelHeard(440) > -40, 5000);

        // The hall, held now, is left when its hold ends; the lobby stays.
        QTRY_VERIFY_WITH_TIMEOUT(connectionIn(kHall).isEmpty(), VoiceSession::kHoldMs + 10000);
        qInfo("the held hall was left %lld ms after walking back", held.elapsed());
        QVERIFY(held.elapsed() >= VoiceSession::kHoldMs - 500);
        QVERIFY(!hallConnection.isEmpty());
        QVERIFY(!s.voice()->heldVoiceRoom());
        QCOMPARE(connectionIn(kLobby), lobbyConnection);

        // Leave with a room held: both go at once.
        scriptRoom(kHall);
        check(page);
        QVERIFY(s.voice()->heldVoiceRoom());
        QCoro::waitFor(s.voice()->disconnectVoice());
        QCOMPARE(s.voice()->voiceStatus(), QStringLiteral("Voix déconnectée."));
        QVERIFY(!s.voice()->heldVoiceRoom());
        QTRY_VERIFY_WITH_TIMEOUT(connectionIn(kLobby).isEmpty() && connectionIn(kHall).isEmpty(), 5000);
    }

    // A hand-over whose new room cannot be joined keeps the player where they are: still
    // in the lobby, still heard there, told why, and the next check may try again.
    void failedHandOverKeepsTheRoom()
    {
        PageFixture page(m_live.backend->baseUrl(), m_live.facility);
        page.signIn(kToken, kLogin);
        manualOnly(page);
        LauncherHomePageState &s = *page.state;
        auto lobbyBot = botIn(kLobby, QStringLiteral("bot-lobby"));
        const QString feed = QString::fromLatin1(PulseAudioDaemon::kFeedA);
        m_live.pulse.playTone(feed, 1000);
        const auto stopTone = qScopeGuard([&] { m_live.pulse.stopTone(feed); });
        scriptRoom(kLobby);
        check(page);
        TWC_VERIFY_HEARD(*lobbyBot, kLogin, 1000, 20000);

        m_live.backend->script("/api/voice_presence_status.php", ScriptedReply::json(presenceJson(true, kHall)));
        m_live.backend->script("/api/livekit_token.php", ScriptedReply::json("{\"ok\":true,\"error\":\"salle fermée\"}"));
        check(page);
        QCOMPARE(s.voice()->voiceStatus(), QStringLiteral("Erreur token LiveKit : salle fermée"));
        QVERIFY(s.voice()->voiceConnected());
        QCOMPARE(s.voice()->currentVoiceRoom(), std::optional<QString>(kLobby));
        QCOMPARE(s.voice()->state().phase, voicechat::VoicePhase::Joined);
        QVERIFY(!s.voice()->heldVoiceRoom());
        QVERIFY(connectionIn(kHall).isEmpty());
        QTest::qWait(1500);
        QVERIFY(std::abs(lobbyBot->heard(kLogin).first - 1000) < 15);

        // The hall opens: the next check hands over.
        scriptRoom(kHall);
        check(page);
        QCOMPARE(s.voice()->currentVoiceRoom(), std::optional<QString>(kHall));
        QCoro::waitFor(s.voice()->disconnectVoice());
    }

    void switchAnnouncesOldAndNewRoom()
    {
        PageFixture page(m_live.backend->baseUrl(), m_live.facility);
        page.signIn(kToken, kLogin);
        manualOnly(page);
        scriptRoom(kLobby);
        check(page);
        QVERIFY(page.state->voice()->voiceConnected());
        QStringList voiceTexts;
        connect(page.state->voice(), &VoiceSession::changed, this,
                [&] { voiceTexts << page.state->voice()->voiceStatus(); });
        scriptRoom(kHall);
        check(page);
        QVERIFY2(voiceTexts.contains(QStringLiteral("Bascule voix : event_1_lobby → event_1_hall")),
                 qPrintable(voiceTexts.join(QLatin1String(" | "))));
        QCoro::waitFor(page.state->voice()->disconnectVoice());
    }

    // The engine ends its audio device with the last room: alone in one room, then alone in
    // the next, and again after leaving voice, the microphone must still reach the others.
    void microphoneCarriesAfterRoomsWhereThePlayerWasAlone()
    {
        PageFixture page(m_live.backend->baseUrl(), m_live.facility);
        page.signIn(kToken, kLogin);
        manualOnly(page);
        LauncherHomePageState &s = *page.state;
        m_live.pulse.playTone(QString::fromLatin1(PulseAudioDaemon::kFeedA), 440);
        const auto stopTone = qScopeGuard([this] { m_live.pulse.stopTone(QString::fromLatin1(PulseAudioDaemon::kFeedA)); });
        const auto heardInto = [this](const QString &room, const QString &bot) {
            auto listener = botIn(room, bot);
            TWC_VERIFY_HEARD(*listener, kLogin, 440, 20000);
        };
        const QStringList rooms{QStringLiteral("seul_1"), QStringLiteral("seul_2"), QStringLiteral("seul_3")};

        scriptRoom(rooms[0]);
        check(page);
        QCOMPARE(s.voice()->voiceStatus(), QStringLiteral("Voix connectée dans seul_1."));
        scriptRoom(rooms[1]);
        check(page);
        QCOMPARE(s.voice()->voiceStatus(), QStringLiteral("Voix connectée dans seul_2."));
        heardInto(rooms[1], QStringLiteral("bot-2"));
        if (QTest::currentTestFailed())
            return;

        QCoro::waitFor(s.voice()->disconnectVoice());
        scriptRoom(rooms[2]);
        check(page);
        QCOMPARE(s.voice()->voiceStatus(), QStringLiteral("Voix connectée dans seul_3."));
        heardInto(rooms[2], QStringLiteral("bot-3"));
        QCoro::waitFor(s.voice()->disconnectVoice());
    }

    void failingBackendKeepsVoiceAndCounts()
    {
        PageFixture page(m_live.backend->baseUrl(), m_live.facility);
        page.signIn(kToken, kLogin);
        manualOnly(page);
        auto bot = botIn(kLobby, QStringLiteral("bot"));
        scriptRoom(kLobby);
        check(page);
        LauncherHomePageState &s = *page.state;
        QVERIFY(s.voice()->voiceConnected());
        // The bot has seen the player arrive (its own events may come a moment later).
        QTRY_VERIFY_WITH_TIMEOUT(bot->sees(kLogin), 15000);

        // Reset mid-body: a reply delivered whole before the reset would be a reply.
        ScriptedReply reset = ScriptedReply::json(presenceJson(true, kLobby));
        reset.truncateAt = 10;
        reset.reset = true;
        m_live.backend->script("/api/voice_presence_status.php", reset);
        check(page);
        QCOMPARE(s.voice()->voiceStatus(), QStringLiteral("Réseau instable : 1 échec(s). Voix conservée."));
        QVERIFY(s.statusMessage().startsWith(QStringLiteral("Erreur socket présence voix : ")));
        check(page);
        QCOMPARE(s.voice()->voiceStatus(), QStringLiteral("Réseau instable : 2 échec(s). Voix conservée."));

        m_live.backend->script("/api/voice_presence_status.php", ScriptedReply::json("{\"ok\":false,\"error\":\"panne\"}", 503));
        check(page);
        QCOMPARE(s.voice()->voiceStatus(), QStringLiteral("Présence voix non confirmée (3 échec(s))."));
        QCOMPARE(s.statusMessage(), QStringLiteral("Voice presence erreur : panne"));
        QVERIFY(s.voice()->voiceConnected());
        QVERIFY(bot->sees(kLogin));

        // An accepted reply, even one that no longer sees the player, sets the count back.
        m_live.backend->script("/api/voice_presence_status.php", ScriptedReply::json(presenceJson(false, kLobby)));
        check(page);
        QCOMPARE(s.voice()->presenceFailures(), 0);
        QCOMPARE(s.voice()->presenceStatus(), QStringLiteral("Luanti non détecté."));
        QCOMPARE(s.voice()->voiceStatus(), QStringLiteral("Présence absente."));
        QVERIFY(s.voice()->voiceConnected());
        QCoro::waitFor(s.voice()->disconnectVoice());
        QTRY_VERIFY_WITH_TIMEOUT(!bot->sees(kLogin), 15000);
    }

    void muteAndUnmuteReachTheBot()
    {
        PageFixture page(m_live.backend->baseUrl(), m_live.facility);
        page.signIn(kToken, kLogin);
        manualOnly(page);
        auto bot = botIn(kLobby, QStringLiteral("bot"));
        scriptRoom(kLobby);
        check(page);
        LauncherHomePageState &s = *page.state;
        QVERIFY(s.voice()->voiceConnected());
        auto muted = [&]() -> int {
            const QJsonArray tracks = bot->tracksOf(kLogin);
            for (const auto &t : tracks)
                if (t.toObject().value(QStringLiteral("name")).toString() == QStringLiteral("microphone"))
                    return t.toObject().value(QStringLiteral("muted")).toBool() ? 1 : 0;
            return -1;
        };
        QTRY_COMPARE_WITH_TIMEOUT(muted(), 0, 15000);
        QCoro::waitFor(s.voice()->toggleMicrophone());
        QCOMPARE(s.voice()->voiceStatus(), QStringLiteral("Micro muet."));
        QCOMPARE(s.voice()->microphoneEnabled(), false);
        QTRY_COMPARE_WITH_TIMEOUT(muted(), 1, 15000);
        QCoro::waitFor(s.voice()->toggleMicrophone());
        QCOMPARE(s.voice()->voiceStatus(), QStringLiteral("Micro activé."));
        QTRY_COMPARE_WITH_TIMEOUT(muted(), 0, 15000);
        QCoro::waitFor(s.voice()->disconnectVoice());
    }

    void joiningMutedPublishesNothingUntilTheFirstPress()
    {
        PageFixture page(m_live.backend->baseUrl(), m_live.facility);
        page.signIn(kToken, kLogin);
        manualOnly(page);
        auto bot = botIn(kLobby, QStringLiteral("bot"));
        LauncherHomePageState &s = *page.state;
        scriptRoom(kLobby);
        check(page);
        QCoro::waitFor(s.voice()->toggleMicrophone());
        QCOMPARE(s.voice()->microphoneEnabled(), false);
        QCoro::waitFor(s.voice()->disconnectVoice());
        QTRY_VERIFY_WITH_TIMEOUT(!bot->sees(kLogin), 15000);

        // A new room joined with the microphone off: present, but nothing published.
        check(page);
        QVERIFY(s.voice()->voiceConnected());
        QTRY_VERIFY_WITH_TIMEOUT(bot->sees(kLogin), 15000);
        QTest::qWait(1000);
        QCOMPARE(bot->tracksOf(kLogin).size(), 0);
        QCoro::waitFor(s.voice()->toggleMicrophone());
        QCOMPARE(s.voice()->voiceStatus(), QStringLiteral("Micro activé."));
        QTRY_COMPARE_WITH_TIMEOUT(bot->tracksOf(kLogin).size(), 1, 15000);
        QCoro::waitFor(s.voice()->disconnectVoice());
    }

    void serverStoppedMidCallIsReportedAndTheNextCheckJoinsAgain()
    {
        PageFixture page(m_live.backend->baseUrl(), m_live.facility);
        page.signIn(kToken, kLogin);
        manualOnly(page);
        scriptRoom(kLobby);
        check(page);
        LauncherHomePageState &s = *page.state;
        QVERIFY(s.voice()->voiceConnected());

        m_live.server.stop();
        QTRY_COMPARE_WITH_TIMEOUT(s.voice()->voiceStatus(), QStringLiteral("Connexion voix perdue."), 60000);
        QVERIFY(!s.voice()->voiceConnected());
        QVERIFY(!s.voice()->voiceRoomPresent());
        QVERIFY(!s.voice()->currentVoiceRoom());

        m_live.server.start();
        auto bot = botIn(kLobby, QStringLiteral("bot"));
        scriptRoom(kLobby);
        check(page);
        QVERIFY2(s.voice()->voiceConnected(), qPrintable(s.voice()->voiceStatus()));
        QTRY_VERIFY_WITH_TIMEOUT(bot->sees(kLogin), 15000);
        QCoro::waitFor(s.voice()->disconnectVoice());
    }

    void refusedAndIncompleteTokenReplies_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("voiceStatus");
        QTest::newRow("error set") << QByteArray("{\"ok\":true,\"error\":\"salle fermée\"}") << 200
                                   << QStringLiteral("Erreur token LiveKit : salle fermée");
        QTest::newRow("error false refuses") << QByteArray("{\"error\":false,\"url\":\"ws://x\",\"token\":\"t\"}") << 200
                                             << QStringLiteral("Erreur token LiveKit : false");
        QTest::newRow("status 403") << QByteArray("{\"ok\":true,\"url\":\"ws://x\",\"token\":\"t\"}") << 403
                                    << QStringLiteral("Erreur token LiveKit : {\"ok\":true,\"url\":\"ws://x\",\"token\":\"********\"}");
        QTest::newRow("token but no address") << QByteArray("{\"token\":\"abc\"}") << 200
                                              << QStringLiteral("Réponse LiveKit incomplète.");
        QTest::newRow("empty url ends the search") << QByteArray("{\"url\":\"\",\"livekit_url\":\"ws://x\",\"token\":\"t\"}") << 200
                                                   << QStringLiteral("Réponse LiveKit incomplète.");
    }

    void refusedAndIncompleteTokenReplies()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, voiceStatus);
        PageFixture page(m_live.backend->baseUrl(), m_live.facility);
        page.signIn(kToken, kLogin);
        manualOnly(page);
        m_live.backend->script("/api/voice_presence_status.php", ScriptedReply::json(presenceJson(true, kLobby)));
        m_live.backend->script("/api/livekit_token.php", ScriptedReply::json(body, status));
        check(page);
        LauncherHomePageState &s = *page.state;
        QCOMPARE(s.voice()->voiceStatus(), voiceStatus);
        QVERIFY(s.statusMessage().startsWith(QStringLiteral("LiveKit token URL:\n") + m_live.backend->baseUrl()
                                             + QStringLiteral("/api/livekit_token.php?event_id=1&room=event_1_lobby&player_name=alice&token=********\n\nRéponse:\n")));
        QVERIFY(!s.voice()->voiceConnecting());
        QVERIFY(!s.voice()->voiceConnected());
        QVERIFY(!s.statusMessage().contains(kToken));
    }

    void unreachableMediaServerFailsWithTheEngineText()
    {
        PageFixture page(m_live.backend->baseUrl(), m_live.facility);
        page.signIn(kToken, kLogin);
        manualOnly(page);
        const QString jwt = m_live.server.token(kLobby, kLogin);
        m_live.backend->script("/api/voice_presence_status.php", ScriptedReply::json(presenceJson(true, kLobby)));
        m_live.backend->script("/api/livekit_token.php",
                          ScriptedReply::json(tokenJson(QStringLiteral("ws://127.0.0.1:%1").arg(refusedPort()), jwt, kLobby, kLogin)));
        check(page);
        LauncherHomePageState &s = *page.state;
        QVERIFY2(s.voice()->voiceStatus().startsWith(QStringLiteral("Erreur connexion LiveKit : ")), qPrintable(s.voice()->voiceStatus()));
        QVERIFY(s.voice()->voiceStatus().size() > QStringLiteral("Erreur connexion LiveKit : ").size());
        QVERIFY(!s.voice()->voiceStatus().contains(jwt));
        QVERIFY(!s.voice()->voiceRoomPresent());
        QVERIFY(!s.voice()->voiceConnecting());
    }
};

QTEST_MAIN(VoiceFlowTest)
#include "tst_voice_flow.moc"
