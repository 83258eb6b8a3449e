// Voice state rules that need a fault on demand or the real 2-second timer: the backend is
// the real HTTPS test server; the room client is scripted only where a fault is injected.

#include "support/page_fixture.h"
#include "support/page_state_access.h"
#include "support/voice/scripted_voice.h"
#include "support/qml_window.h"

#include <QCoro/QCoroTask>
#include <QTest>
#include <QUrl>

using namespace twc;
using namespace twc::test;

namespace {
const QString kToken = QStringLiteral("secret-évènement");
const QString kLobby = QStringLiteral("event_1_lobby");

int countRequests(HttpsTestServer &server, const QByteArray &path)
{
    const auto requests = server.requests();
    return int(std::count_if(requests.begin(), requests.end(), [&](const RecordedRequest &r) { return r.path == path; }));
}
// The preamble of most cases: a page signed in as alice, over a scripted engine.
struct SignedInPage {
    std::shared_ptr<ScriptedVoice> voice = std::make_shared<ScriptedVoice>();
    PageFixture page;
    LauncherHomePageState &s;

    explicit SignedInPage(const QString &backendUrl)
        : page(backendUrl, voice)
        , s(*page.state)
    {
        page.signIn(kToken, QStringLiteral("alice"));
    }
};

} // namespace

class VoiceFaultsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<HttpsTestServer> m_backend;

    void scriptJoin(const QString &room)
    {
        m_backend->script("/api/voice_presence_status.php", ScriptedReply::json(presenceJson(true, room)));
        m_backend->script("/api/livekit_token.php",
                          ScriptedReply::json(tokenJson(QStringLiteral("ws://media.example"), QStringLiteral("jwt-") + room,
                                                        room, QStringLiteral("alice"))));
    }

    // The bootstrap's answer to the next preparation: the token accepted, or refused (403).
    void scriptPreparation(bool accepted)
    {
        m_backend->script("/api/launcher_bootstrap.php",
                          accepted ? ScriptedReply::json(QByteArray(R"({"ok":true,"event":{"id":1,"name":"Soirée"},)"
                                                                    R"("user":{"display_name":"Alice"},"luanti":)"
                                                                    R"({"host":"h","port":30001,"player_name":"alice",)"
                                                                    R"("password":"pw-x"},"voice":{}})"))
                                   : ScriptedReply::json(QByteArray(R"({"ok":false,"error":"jeton inconnu"})"), 403));
    }

private Q_SLOTS:
    void initTestCase() { m_backend = std::make_unique<HttpsTestServer>(); }
    void cleanup() { m_backend->clear(); }

    void nothingHappensWithoutTokenOrLogin_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("login");
        QTest::newRow("no token") << "  " << "alice";
        QTest::newRow("no login") << "tok" << "   ";
    }

    void nothingHappensWithoutTokenOrLogin()
    {
        QFETCH(QString, token);
        QFETCH(QString, login);
        auto voice = std::make_shared<ScriptedVoice>();
        PageFixture page(m_backend->baseUrl(), voice);
        page.signIn(token, login);
        const int before = page.state->rebuildCount();
        const int voiceBefore = page.state->voice()->rebuildCount();
        QCoro::waitFor(page.state->voice()->connectVoice());
        QCoreApplication::processEvents();
        QCOMPARE(page.state->rebuildCount(), before);
        QCOMPARE(page.state->voice()->rebuildCount(), voiceBefore);
        QCOMPARE(page.state->voice()->voiceStatus(), QStringLiteral("Voix inactive"));
        QCOMPARE(m_backend->requests().size(), 0);
    }

    void presenceReplies_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("voiceStatus");
        QTest::addColumn<QString>("statusMessage"); // empty: unchanged from "Prêt."
        QTest::newRow("present as a string is absent")
            << 200 << QByteArray("application/json") << QByteArray(R"({"ok":true,"present":"true","room":"r"})")
            << "Présence absente." << R"(Dernière réponse présence : {"ok":true,"present":"true","room":"r"})";
        QTest::newRow("ok missing is refused")
            << 200 << QByteArray("application/json") << QByteArray(R"({"present":true})")
            << "Présence voix non confirmée (1 échec(s))." << R"(Voice presence erreur : {"present":true})";
        QTest::newRow("refusal names the error, token masked")
            << 403 << QByteArray("application/json")
            << (QByteArray(R"({"ok":false,"error":"jeton )") + kToken.toUtf8() + QByteArray(R"( inconnu"})"))
            << "Présence voix non confirmée (1 échec(s))." << "Voice presence erreur : jeton ******** inconnu";
        QTest::newRow("html error page is another failure")
            << 500 << QByteArray("text/html") << QByteArray("<html><body>Erreur</body></html>")
            << "Erreur suivi room voix (1 échec(s)) : " << "";
    }

    void presenceReplies()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, voiceStatus);
        QFETCH(QString, statusMessage);
        auto voice = std::make_shared<ScriptedVoice>();
        PageFixture page(m_backend->baseUrl(), voice);
        page.signIn(kToken, QStringLiteral("alice"));
        ScriptedReply reply = ScriptedReply::json(body, status);
        reply.contentType = contentType;
        m_backend->script("/api/voice_presence_status.php", reply);
        QCoro::waitFor(page.state->voice()->syncVoiceRoomWithLuanti());
        QVERIFY2(page.state->voice()->voiceStatus().startsWith(voiceStatus), qPrintable(page.state->voice()->voiceStatus()));
        QCOMPARE(page.state->statusMessage(), statusMessage.isEmpty() ? QStringLiteral("Prêt.") : statusMessage);
        QVERIFY(!page.state->voice()->voiceStatus().contains(kToken));
        QVERIFY(!voice->rooms.size());
    }

    void slowPresenceReplyIsATimeout()
    {
        auto voice = std::make_shared<ScriptedVoice>();
        PageFixture page(m_backend->baseUrl(), voice);
        page.signIn(kToken, QStringLiteral("alice"));
        ScriptedReply slow = ScriptedReply::json(presenceJson(true, kLobby));
        slow.delayMs = 9000;
        m_backend->script("/api/voice_presence_status.php", slow);
        QCoro::waitFor(page.state->voice()->syncVoiceRoomWithLuanti());
        // No room is joined: nothing is said to be kept.
        QCOMPARE(page.state->voice()->voiceStatus(), QStringLiteral("Réseau lent : présence non vérifiée (1 échec(s))."));
        QCOMPARE(page.state->statusMessage(),
                 QStringLiteral("Timeout réseau sur voice_presence_status.php. La connexion LiveKit existante n’est pas coupée."));
        QTest::qWait(1500); // past the slow reply: nothing more comes of the cancelled request
        QCOMPARE(page.state->voice()->presenceFailures(), 1);
        QVERIFY(voice->rooms.isEmpty());
    }

    void slowPresenceWhileJoinedKeepsTheRoom()
    {
        auto voice = std::make_shared<ScriptedVoice>();
        PageFixture page(m_backend->baseUrl(), voice);
        page.signIn(kToken, QStringLiteral("alice"));
        scriptJoin(kLobby);
        QCoro::waitFor(page.state->voice()->syncVoiceRoomWithLuanti());
        QVERIFY(page.state->voice()->voiceConnected());
        ScriptedReply slow = ScriptedReply::json(presenceJson(true, kLobby));
        slow.delayMs = 9000;
        m_backend->script("/api/voice_presence_status.php", slow);
        QCoro::waitFor(page.state->voice()->syncVoiceRoomWithLuanti());
        QCOMPARE(page.state->voice()->voiceStatus(),
                 QStringLiteral("Réseau lent : présence non vérifiée (1 échec(s)). Voix conservée."));
        QVERIFY(page.state->voice()->voiceConnected());
        QCoro::waitFor(page.state->voice()->disconnectVoice());
    }

    // Which token a presence check sends: the session's, not whatever the field holds.
    void checksUseTheSessionToken_data()
    {
        QTest::addColumn<QString>("restored"); // token restored at start-up ("" for none)
        QTest::addColumn<QString>("prepared"); // token of a preparation ("" for none)
        QTest::addColumn<int>("preparationStatus");
        QTest::addColumn<QString>("field");    // the field's text when the check runs
        QTest::addColumn<QString>("sent");
        QTest::newRow("nothing else: the field, trimmed") << "" << "" << 0 << "  typed-token " << "typed-token";
        QTest::newRow("restored wins over an edit") << "restored-tok" << "" << 0 << "half-typ" << "restored-tok";
        QTest::newRow("a refused preparation keeps the restored token")
            << "restored-tok" << "wrong-tok" << 403 << "wrong-tok" << "restored-tok";
        QTest::newRow("an accepted preparation moves the session")
            << "restored-tok" << "new-tok" << 200 << "new-tok" << "new-tok";
        QTest::newRow("accepted, then edited: the accepted one")
            << "" << "new-tok" << 200 << "typo" << "new-tok";
        QTest::newRow("refused with nothing before: the field") << "" << "wrong-tok" << 403 << "wrong-tok" << "wrong-tok";
    }
    void checksUseTheSessionToken()
    {
        QFETCH(QString, restored);
        QFETCH(QString, prepared);
        QFETCH(int, preparationStatus);
        QFETCH(QString, field);
        QFETCH(QString, sent);
        auto voice = std::make_shared<ScriptedVoice>();
        PageFixture page(m_backend->baseUrl(), voice);
        LauncherHomePageState &s = *page.state;
        if (!restored.isEmpty()) {
            // Saved, then read back by the start-up restore (same file, same keyring service).
            page.signIn(restored, QStringLiteral("alice"));
            QCoro::waitFor(PageStateTestAccess::save(s));
            s.session()->tokenField()->setText(QString());
            QCoro::waitFor(PageStateTestAccess::loadLocalConfig(s));
            QCOMPARE(s.session()->tokenField()->text(), restored);
        }
        if (!prepared.isEmpty()) {
            s.session()->tokenField()->setText(prepared);
            scriptPreparation(preparationStatus == 200);
            QCoro::waitFor(s.session()->prepareConnection());
        }
        s.game()->playerNameField()->setText(QStringLiteral("alice"));
        s.session()->tokenField()->setText(field);
        m_backend->script("/api/voice_presence_status.php", ScriptedReply::json(presenceJson(false, kLobby)));
        QCoro::waitFor(s.voice()->syncVoiceRoomWithLuanti());
        QCOMPARE(s.session()->sessionToken(), sent);
        const auto requests = m_backend->requests();
        const auto check = std::find_if(requests.rbegin(), requests.rend(), [](const RecordedRequest &r) {
            return r.path == "/api/voice_presence_status.php";
        });
        QVERIFY(check != requests.rend());
        QVERIFY2(check->target.endsWith("&token=" + QUrl::toPercentEncoding(sent)), check->target.constData());
    }

    // What a restart resumes with: the field shows what was typed, presence speaks with the
    // last token a preparation accepted. Preparations are "token:status", in order.
    void restartResumesTheAcceptedSession_data()
    {
        QTest::addColumn<QStringList>("preparations");
        QTest::addColumn<QString>("fieldAtClose");
        QTest::addColumn<QString>("sent");
        QTest::newRow("a typo typed before closing costs nothing")
            << QStringList{"good-tok:200"} << "zzz" << "good-tok";
        QTest::newRow("the accepted token, untouched") << QStringList{"good-tok:200"} << "good-tok" << "good-tok";
        QTest::newRow("a later accepted preparation moves the session")
            << QStringList{"good-tok:200", "new-tok:200"} << "new-tok" << "new-tok";
        QTest::newRow("a refused preparation leaves the accepted one")
            << QStringList{"good-tok:200", "wrong-tok:403"} << "wrong-tok" << "good-tok";
        QTest::newRow("never prepared: the field, as before") << QStringList{} << "typed-tok" << "typed-tok";
    }
    void restartResumesTheAcceptedSession()
    {
        QFETCH(QStringList, preparations);
        QFETCH(QString, fieldAtClose);
        QFETCH(QString, sent);
        auto voice = std::make_shared<ScriptedVoice>();
        PageFixture page(m_backend->baseUrl(), voice);
        LauncherHomePageState &s = *page.state;
        for (const QString &preparation : preparations) {
            const QString token = preparation.section(QLatin1Char(':'), 0, 0);
            const bool accepted = preparation.endsWith(QStringLiteral(":200"));
            s.session()->tokenField()->setText(token);
            scriptPreparation(accepted);
            QCoro::waitFor(s.session()->prepareConnection());
        }
        s.game()->playerNameField()->setText(QStringLiteral("alice"));
        s.session()->tokenField()->setText(fieldAtClose);
        QCoro::waitFor(PageStateTestAccess::save(s)); // what closing the window does
        s.dispose();

        const std::unique_ptr<LauncherHomePageState> next = page.newRun();
        QCoro::waitFor(PageStateTestAccess::loadLocalConfig(*next));
        QCOMPARE(next->session()->tokenField()->text(), fieldAtClose);
        m_backend->script("/api/voice_presence_status.php", ScriptedReply::json(presenceJson(false, kLobby)));
        QCoro::waitFor(next->voice()->syncVoiceRoomWithLuanti());
        const auto requests = m_backend->requests();
        const auto check = std::find_if(requests.rbegin(), requests.rend(), [](const RecordedRequest &r) {
            return r.path == "/api/voice_presence_status.php";
        });
        QVERIFY(check != requests.rend());
        QVERIFY2(check->target.endsWith("&token=" + QUrl::toPercentEncoding(sent)), check->target.constData());
        next->dispose();
    }

    // Failed joins started by the ticks wait 2, 4, 8 … s between attempts.
    void ticksBackOffAfterFailedJoins()
    {
        SignedInPage signedIn(m_backend->baseUrl());
        auto &[voice, page, s] = signedIn;
        m_backend->script("/api/voice_presence_status.php", ScriptedReply::json(presenceJson(true, kLobby)));
        m_backend->script("/api/livekit_token.php", ScriptedReply::json(QByteArray(R"({"ok":false,"error":"plein"})"), 503));
        s.voice()->startVoicePresencePolling();
        // Ticks at 2, 4, 6, 8 and 10 s; joins only at 2, 4 and 8 s.
        QTest::qWait(11000);
        const int tokenRequests = countRequests(*m_backend, "/api/livekit_token.php");
        QVERIFY2(tokenRequests >= 2 && tokenRequests <= 3, qPrintable(QString::number(tokenRequests)));
        QVERIFY(countRequests(*m_backend, "/api/voice_presence_status.php") >= 4); // the checks go on
        QCOMPARE(s.voice()->voiceStatus(), QStringLiteral("Erreur token LiveKit : plein"));
        // The user's own request is not held back.
        const int before = countRequests(*m_backend, "/api/livekit_token.php");
        QCoro::waitFor(s.voice()->connectVoice());
        QCOMPARE(countRequests(*m_backend, "/api/livekit_token.php"), before + 1);
        QCoro::waitFor(s.voice()->disconnectVoice());
    }

    void microphoneFailureLeavesAUsableClient()
    {
        SignedInPage signedIn(m_backend->baseUrl());
        auto &[voice, page, s] = signedIn;
        voice->script.failMicrophone = true;
        scriptJoin(kLobby);
        QCoro::waitFor(s.voice()->syncVoiceRoomWithLuanti());
        QCOMPARE(s.voice()->voiceStatus(), QStringLiteral("Erreur connexion LiveKit : Could not open the audio input"));
        QVERIFY(s.voice()->voiceRoomPresent());
        QVERIFY(!s.voice()->voiceConnected());
        QVERIFY(!s.voice()->voiceConnecting());
        QVERIFY(!s.voice()->currentVoiceRoom());

        // The microphone and leave controls act on the left-over client.
        voice->script.failMicrophone = false;
        QCoro::waitFor(s.voice()->toggleMicrophone());
        QCOMPARE(s.voice()->voiceStatus(), QStringLiteral("Micro muet."));
        QCOMPARE(voice->script.journal.last(), QStringLiteral("microphone off"));

        // The next check that sees the player makes a new attempt, which replaces it.
        QCoro::waitFor(s.voice()->syncVoiceRoomWithLuanti());
        QVERIFY(s.voice()->voiceConnected());
        QCOMPARE(voice->rooms.size(), 2);
        QTRY_VERIFY(voice->script.journal.contains(QStringLiteral("disconnect")));
        QCoro::waitFor(s.voice()->disconnectVoice());
        QCOMPARE(s.voice()->voiceStatus(), QStringLiteral("Voix déconnectée."));
    }

    void joinListsDevicesOnlyWhenTheyAreNotFollowed_data()
    {
        QTest::addColumn<bool>("followed");
        QTest::newRow("system followed") << true;
        QTest::newRow("nothing follows the system") << false;
    }

    void joinListsDevicesOnlyWhenTheyAreNotFollowed()
    {
        QFETCH(bool, followed);
        auto voice = std::make_shared<ScriptedVoice>();
        voice->followsSystem = followed;
        PageFixture page(m_backend->baseUrl(), voice);
        page.signIn(kToken, QStringLiteral("alice"));
        LauncherHomePageState &s = *page.state;
        QCoro::waitFor(s.audioDevices()->loadAudioDevices()); // as at start-up
        QCOMPARE(voice->script.listings, 1);

        scriptJoin(kLobby);
        QCoro::waitFor(s.voice()->syncVoiceRoomWithLuanti());
        QVERIFY(s.voice()->voiceConnected());
        QCOMPARE(voice->script.listings, followed ? 1 : 2);
        QCOMPARE(s.statusMessage(), QStringLiteral("LiveKit connecté : ") + kLobby);
        if (!followed)
            return;

        // A change of the system's devices is followed at once; the next join takes the
        // followed lists as they stand.
        voice->script.devices.append({"mic-2", "Casque USB", "audioinput"});
        Q_EMIT voice->watch.devicesChanged();
        QTRY_COMPARE(voice->script.listings, 2);
        QTRY_VERIFY(std::any_of(s.audioDevices()->inputDevices().cbegin(), s.audioDevices()->inputDevices().cend(),
                                [](const AudioDevice &d) { return d.deviceId == QStringLiteral("mic-2"); }));
        scriptJoin(QStringLiteral("Cuisine"));
        QCoro::waitFor(s.voice()->syncVoiceRoomWithLuanti());
        QCOMPARE(s.voice()->currentVoiceRoom(), std::optional<QString>(QStringLiteral("Cuisine")));
        QCOMPARE(voice->script.listings, 2);

        // A follow pass that fails leaves the lists in doubt: the next join lists them.
        voice->script.failListing = true;
        Q_EMIT voice->watch.devicesChanged();
        QTRY_COMPARE(voice->script.listings, 3);
        voice->script.failListing = false;
        QCoro::waitFor(s.voice()->disconnectVoice());
        scriptJoin(kLobby);
        QCoro::waitFor(s.voice()->syncVoiceRoomWithLuanti());
        QVERIFY(s.voice()->voiceConnected());
        QCOMPARE(voice->script.listings, 4);
    }

    void failingDisconnectKeepsTheFieldsAndStopsTheTimer()
    {
        SignedInPage signedIn(m_backend->baseUrl());
        auto &[voice, page, s] = signedIn;
        scriptJoin(kLobby);
        QCoro::waitFor(s.voice()->syncVoiceRoomWithLuanti());
        QVERIFY(s.voice()->voiceConnected());
        QVERIFY(s.voice()->presenceTimerActive()); // a completed connection started it (automatic voice on)

        voice->script.failDisconnect = true;
        QCoro::waitFor(s.voice()->disconnectVoice());
        QCOMPARE(s.voice()->voiceStatus(), QStringLiteral("Erreur déconnexion voix : signal client closed unexpectedly"));
        QVERIFY(s.voice()->voiceConnected());
        QVERIFY(s.voice()->voiceRoomPresent());
        QCOMPARE(s.voice()->currentVoiceRoom(), std::optional<QString>(kLobby));
        QVERIFY(!s.voice()->presenceTimerActive());
    }

    // A hand-over leaves nothing at once: the new room is joined beside the old one, whose
    // microphone goes off once the new room has it; the old room is left when its hold
    // ends, and a leave that fails then concerns a room the player is no longer in: the
    // call goes on without a word.
    void handOverThenAFailingLeaveOfTheHeldRoom()
    {
        SignedInPage signedIn(m_backend->baseUrl());
        auto &[voice, page, s] = signedIn;
        scriptJoin(kLobby);
        QCoro::waitFor(s.voice()->syncVoiceRoomWithLuanti());
        voice->script.failDisconnect = true;
        const qsizetype before = voice->script.journal.size();
        scriptJoin(QStringLiteral("event_1_hall"));
        QCoro::waitFor(s.voice()->syncVoiceRoomWithLuanti());
        QCOMPARE(s.voice()->voiceStatus(), QStringLiteral("Voix connectée dans event_1_hall."));
        QCOMPARE(s.voice()->currentVoiceRoom(), std::optional<QString>(QStringLiteral("event_1_hall")));
        QVERIFY(s.voice()->heldVoiceRoom());
        QTRY_VERIFY(voice->script.journal.size() >= before + 3);
        const QStringList handOver = voice->script.journal.mid(before);
        QVERIFY2(!handOver.contains(QStringLiteral("disconnect")), qPrintable(handOver.join(QLatin1String(", "))));
        const qsizetype connected = std::find_if(handOver.begin(), handOver.end(),
                                                 [](const QString &line) { return line.startsWith(QLatin1String("connect ")); })
                                    - handOver.begin();
        const qsizetype on = handOver.indexOf(QStringLiteral("microphone on"), connected);
        QVERIFY2(connected < on && on >= 0
                     && handOver.indexOf(QStringLiteral("microphone off"), on) > on,
                 qPrintable(handOver.join(QLatin1String(", "))));

        QTRY_VERIFY_WITH_TIMEOUT(!s.voice()->heldVoiceRoom(), VoiceSession::kHoldMs + 3000);
        QTRY_VERIFY(voice->script.journal.mid(before).contains(QStringLiteral("disconnect")));
        QVERIFY(s.voice()->voiceConnected());
        QCOMPARE(s.voice()->currentVoiceRoom(), std::optional<QString>(QStringLiteral("event_1_hall")));
        QCOMPARE(s.voice()->voiceStatus(), QStringLiteral("Voix connectée dans event_1_hall."));
        QCOMPARE(s.voice()->state().held, std::nullopt);
        voice->script.failDisconnect = false;
        QCoro::waitFor(s.voice()->disconnectVoice());
    }

    void lostConnectionIsShownAndTheTimerKeepsRunning()
    {
        SignedInPage signedIn(m_backend->baseUrl());
        auto &[voice, page, s] = signedIn;
        scriptJoin(kLobby);
        QCoro::waitFor(s.voice()->syncVoiceRoomWithLuanti());
        QVERIFY(s.voice()->voiceConnected());
        const int before = s.voice()->rebuildCount();
        voice->rooms.last()->loseConnection();
        QCOMPARE(s.voice()->voiceStatus(), QStringLiteral("Connexion voix perdue."));
        QVERIFY(!s.voice()->voiceConnected());
        QVERIFY(!s.voice()->voiceRoomPresent());
        QVERIFY(!s.voice()->currentVoiceRoom());
        QVERIFY(s.voice()->presenceTimerActive());
        QCoreApplication::processEvents();
        QCOMPARE(s.voice()->rebuildCount(), before + 1);
        // The timer's next check joins again.
        QTRY_VERIFY_WITH_TIMEOUT(s.voice()->voiceConnected(), 6000);
        QCOMPARE(voice->rooms.size(), 2);
        QCoro::waitFor(s.voice()->disconnectVoice());
    }

    void timerTicksEveryTwoSecondsWithoutWaitingForReplies()
    {
        SignedInPage signedIn(m_backend->baseUrl());
        auto &[voice, page, s] = signedIn;
        ScriptedReply slow = ScriptedReply::json(presenceJson(false, kLobby));
        slow.delayMs = 5000;
        m_backend->script("/api/voice_presence_status.php", slow);

        s.voice()->startVoicePresencePolling();
        QCOMPARE(s.voice()->voiceStatus(), QStringLiteral("Auto-détection voix activée."));
        QTest::qWait(1200);
        QCOMPARE(countRequests(*m_backend, "/api/voice_presence_status.php"), 0); // first tick after 2 s
        // Before the first slow reply is in, later ticks have already sent their checks.
        QTRY_VERIFY_WITH_TIMEOUT(countRequests(*m_backend, "/api/voice_presence_status.php") >= 2, 6000);
        QCOMPARE(s.voice()->presenceStatus(), QStringLiteral("Présence Luanti non détectée"));
        QTRY_COMPARE_WITH_TIMEOUT(s.voice()->presenceStatus(), QStringLiteral("Luanti non détecté."), 8000);

        // Switch off: the timer stops; on again (not joined): it starts again.
        QCoro::waitFor(s.voice()->onAutoConnectVoiceChanged(false));
        QVERIFY(!s.voice()->presenceTimerActive());
        QVERIFY(!s.voice()->autoConnectVoice());
        QCoro::waitFor(s.voice()->onAutoConnectVoiceChanged(true));
        QVERIFY(s.voice()->presenceTimerActive());
        QCoro::waitFor(s.voice()->disconnectVoice());
        QVERIFY(!s.voice()->presenceTimerActive());
        QTest::qWait(5500); // replies still under way land on a live page
    }

    void pendingTokenRequestPausesTheTicksAndShowsConnecting()
    {
        SignedInPage signedIn(m_backend->baseUrl());
        auto &[voice, page, s] = signedIn;
        test::QmlWindow window(&s);
        m_backend->script("/api/voice_presence_status.php", ScriptedReply::json(presenceJson(true, kLobby)));
        ScriptedReply slowToken = ScriptedReply::json(
            tokenJson(QStringLiteral("ws://media.example"), QStringLiteral("jwt"), kLobby, QStringLiteral("alice")));
        slowToken.delayMs = 7000;
        m_backend->script("/api/livekit_token.php", slowToken);

        s.voice()->startVoicePresencePolling();
        s.voice()->pressJoinVoice();
        QTRY_VERIFY(s.voice()->voiceConnecting());
        window.settle();
        QQuickItem *join = window.item(QStringLiteral("joinButton"));
        QCOMPARE(join->property("text").toString(), QStringLiteral("Connexion..."));
        QCOMPARE(join->isEnabled(), false);
        const int checks = countRequests(*m_backend, "/api/voice_presence_status.php");
        QTest::qWait(4500); // two ticks
        QCOMPARE(countRequests(*m_backend, "/api/voice_presence_status.php"), checks);
        QTRY_VERIFY_WITH_TIMEOUT(s.voice()->voiceConnected(), 10000);
        QCOMPARE(countRequests(*m_backend, "/api/livekit_token.php"), 1);
        QCoro::waitFor(s.voice()->disconnectVoice());
    }

    void leavingStopsAutomaticRejoin()
    {
        SignedInPage signedIn(m_backend->baseUrl());
        auto &[voice, page, s] = signedIn;
        scriptJoin(kLobby);
        QCoro::waitFor(s.voice()->syncVoiceRoomWithLuanti());
        QVERIFY(s.voice()->presenceTimerActive());
        QCoro::waitFor(s.voice()->disconnectVoice());
        QVERIFY(s.voice()->autoConnectVoice());
        const int checks = countRequests(*m_backend, "/api/voice_presence_status.php");
        QTest::qWait(2500);
        QCOMPARE(countRequests(*m_backend, "/api/voice_presence_status.php"), checks);
        QVERIFY(!s.voice()->voiceConnected());

        // The next completed connection (here by hand) starts the timer again.
        QCoro::waitFor(s.voice()->connectVoice());
        QVERIFY(s.voice()->voiceConnected());
        QVERIFY(s.voice()->presenceTimerActive());
        // Switch off while joined: checks stop, the room stays; on again while joined: no timer.
        QCoro::waitFor(s.voice()->onAutoConnectVoiceChanged(false));
        QVERIFY(!s.voice()->presenceTimerActive());
        QVERIFY(s.voice()->voiceConnected());
        QCoro::waitFor(s.voice()->onAutoConnectVoiceChanged(true));
        QVERIFY(!s.voice()->presenceTimerActive());
        QCoro::waitFor(s.voice()->disconnectVoice());
    }
};

QTEST_MAIN(VoiceFaultsTest)
#include "tst_voice_faults.moc"
