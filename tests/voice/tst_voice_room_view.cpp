// The voice room as the player sees and hears it, against the real pieces: the scripted
// HTTPS backend, the LiveKit engine on a livekit-server in dev mode, PulseAudio null
// devices, and bots on LiveKit's official SDK that join with names, play tones, mute and
// leave. Levels are measured on the output sink's monitor.

#include "settings/local_settings.h"
#include "support/qml_window.h"
#include "support/voice/live_voice.h"
#include "voice/participants.h"

#include <QCoro/QCoroTask>
#include <QQuickItem>
#include <QDateTime>
#include <QTest>

#include <cmath>

using namespace twc;
using namespace twc::test;
using namespace twc::test::voice;

namespace {
const QString kToken = QStringLiteral("evt-token-15");
const QString kLogin = QStringLiteral("alice");
const QString kLobby = QStringLiteral("event_1_lobby");
const QString kHall = QStringLiteral("event_1_hall");
constexpr int kSoon = 15000;

double decibels(double ratio)
{
    return 20.0 * std::log10(std::max(ratio, 1e-9));
}

// identity:shown name[:local][:speaking][:muted], one per row, as the panel has them.
QStringList rows(const LauncherHomePageState &s)
{
    QStringList out;
    for (const VoiceParticipant &p : s.roomPanel()->participantModel()->people()) {
        QString row = p.identity + QLatin1Char(':') + ParticipantListModel::displayName(p);
        if (p.local)
            row += QStringLiteral(":local");
        if (p.speaking)
            row += QStringLiteral(":speaking");
        if (p.muted)
            row += QStringLiteral(":muted");
        out << row;
    }
    return out;
}

const VoiceParticipant *row(const LauncherHomePageState &s, const QString &identity)
{
    for (const VoiceParticipant &p : s.roomPanel()->participantModel()->people()) {
        if (p.identity == identity)
            return &p;
    }
    return nullptr;
}


} // namespace

class VoiceRoomViewTest : public QObject {
    Q_OBJECT

    LiveVoice m_live;

    void scriptRoom(const QString &room, const QString &playerName = QStringLiteral("Alice Martin"))
    {
        m_live.scriptRoom(room, kLogin, true, playerName);
    }

    std::unique_ptr<BotParticipant> botIn(const QString &room, const QString &identity, const QString &name)
    {
        return m_live.botIn(room, identity, name);
    }

    // A page that joins only when the test checks (automatic voice off).
    std::unique_ptr<PageFixture> page()
    {
        std::unique_ptr<PageFixture> p = m_live.page();
        p->signIn(kToken, kLogin);
        QCoro::waitFor(p->state->voice()->onAutoConnectVoiceChanged(false));
        return p;
    }

    static void check(PageFixture &page)
    {
        QCoro::waitFor(page.state->voice()->syncVoiceRoomWithLuanti());
    }

    // The level of what the player hears, on the default output's monitor.
    double heardLevel(double seconds = 1.0)
    {
        return m_live.pulse.listen(QString::fromLatin1(PulseAudioDaemon::kOutA), seconds).second;
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (const QString missing = m_live.start(); !missing.isEmpty())
            QFAIL(qPrintable(missing));
        initQmlOnce();
    }

    void cleanup()
    {
        m_live.backend->clear();
        m_live.server.resume();
        m_live.facility->setOutputVolume(1.0);
    }

    // The settings file's output_volume: kept when it is a number in range, 1.0 otherwise.
    void volumeIsRestoredFromTheSettingsFile_data()
    {
        QTest::addColumn<QByteArray>("member");
        QTest::addColumn<double>("volume");
        QTest::newRow("older file without it") << QByteArray() << 1.0;
        QTest::newRow("half") << QByteArray(R"("tarnwick.output_volume":0.5)") << 0.5;
        QTest::newRow("silent") << QByteArray(R"("tarnwick.output_volume":0)") << 0.0;
        QTest::newRow("text") << QByteArray(R"("tarnwick.output_volume":"0.5")") << 1.0;
        QTest::newRow("flag") << QByteArray(R"("tarnwick.output_volume":false)") << 1.0;
        QTest::newRow("null") << QByteArray(R"("tarnwick.output_volume":null)") << 1.0;
        QTest::newRow("above the slider") << QByteArray(R"("tarnwick.output_volume":3)") << 1.0;
        QTest::newRow("below the slider") << QByteArray(R"("tarnwick.output_volume":-0.2)") << 0.0;
    }

    void volumeIsRestoredFromTheSettingsFile()
    {
        QFETCH(QByteArray, member);
        QFETCH(double, volume);
        PageFixture p(m_live.backend->baseUrl(), m_live.facility);
        QFile file(p.settingsFile());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("{\"tarnwick.player_name\":\"alice\"" + (member.isEmpty() ? QByteArray() : "," + member) + "}");
        file.close();
        p.state->initState();
        QTRY_COMPARE_WITH_TIMEOUT(p.state->game()->playerNameField()->text(), kLogin, kSoon);
        QCOMPARE(p.state->roomPanel()->outputVolume(), volume);
    }

    void panelFollowsTheRoom()
    {
        // Two people already in the lobby, each publishing a silent tone.
        auto anne = botIn(kLobby, QStringLiteral("bot-a"), QStringLiteral("Anne"));
        anne->publishTone(440, 0.0, 40);
        auto bruno = botIn(kLobby, QStringLiteral("bot-b"), QString());
        bruno->publishTone(660, 0.0);
        auto hall = botIn(kHall, QStringLiteral("bot-h"), QStringLiteral("Hugo"));

        auto p = page();
        LauncherHomePageState &s = *p->state;
        QVERIFY(rows(s).isEmpty());
        scriptRoom(kLobby);
        check(*p);
        QVERIFY2(s.voice()->voiceConnected(), qPrintable(s.voice()->voiceStatus()));
        // The player first, then the others in the order they joined; a token without a
        // name shows the identity (the SDK's token tool falls back to the identity too).
        QTRY_COMPARE_WITH_TIMEOUT(rows(s), (QStringList{QStringLiteral("alice:Alice Martin:local"),
                                                        QStringLiteral("bot-a:Anne"), QStringLiteral("bot-b:bot-b")}),
                                  kSoon);
        QVERIFY(!s.roomPanel()->alone());

        QmlWindow window(&s, QSize(1000, 1900)); // the voice card is the last one
        window.settle();
        QQuickItem *panel = window.item(QStringLiteral("participantPanel"));
        QVERIFY(panel->isVisible());
        QQuickItem *me = findItem(panel, QStringLiteral("participant_alice"));
        QVERIFY(me);
        QCOMPARE(findItem(me, QStringLiteral("participantName"))->property("text").toString(),
                 QStringLiteral("Alice Martin (vous)"));
        QVERIFY(!window.item(QStringLiteral("aloneText"))->isVisible());

        // Anne speaks: she is shown speaking, Bruno is not.
        anne->setToneLevel(0.3);
        QTRY_VERIFY_WITH_TIMEOUT(row(s, QStringLiteral("bot-a")) && row(s, QStringLiteral("bot-a"))->speaking, kSoon);
        QVERIFY(!row(s, QStringLiteral("bot-b"))->speaking);
        window.settle();
        QQuickItem *anneRow = findItem(panel, QStringLiteral("participant_bot-a"));
        QVERIFY(anneRow);
        QCOMPARE(anneRow->property("speaking").toBool(), true);
        window.savePng(QStringLiteral("voice_panel_speaking"));
        anne->setToneLevel(0.0);
        QTRY_VERIFY_WITH_TIMEOUT(!row(s, QStringLiteral("bot-a"))->speaking, kSoon);

        // Bruno mutes, then unmutes.
        bruno->mute(true);
        QTRY_VERIFY_WITH_TIMEOUT(row(s, QStringLiteral("bot-b"))->muted, kSoon);
        window.settle();
        QQuickItem *brunoRow = findItem(panel, QStringLiteral("participant_bot-b"));
        QVERIFY(brunoRow && findItem(brunoRow, QStringLiteral("mutedIcon"))->isVisible());
        QVERIFY(!findItem(anneRow, QStringLiteral("mutedIcon"))->isVisible());
        bruno->mute(false);
        QTRY_VERIFY_WITH_TIMEOUT(!row(s, QStringLiteral("bot-b"))->muted, kSoon);

        // A late comer goes last; someone who leaves is gone.
        auto carl = botIn(kLobby, QStringLiteral("bot-c"), QStringLiteral("Carl"));
        QTRY_COMPARE_WITH_TIMEOUT(rows(s).value(3), QStringLiteral("bot-c:Carl:muted"), kSoon);
        anne->leave();
        QTRY_COMPARE_WITH_TIMEOUT(rows(s), (QStringList{QStringLiteral("alice:Alice Martin:local"),
                                                        QStringLiteral("bot-b:bot-b"), QStringLiteral("bot-c:Carl:muted")}),
                                  kSoon);

        // A room switch shows the new room's people only.
        scriptRoom(kHall);
        check(*p);
        QCOMPARE(s.voice()->currentVoiceRoom(), std::optional<QString>(kHall));
        QTRY_COMPARE_WITH_TIMEOUT(rows(s), (QStringList{QStringLiteral("alice:Alice Martin:local"),
                                                        QStringLiteral("bot-h:Hugo:muted")}),
                                  kSoon);
        window.settle();
        QCOMPARE(window.item(QStringLiteral("panelRoomName"))->property("text").toString(), kHall);
        hall->leave();
        QTRY_VERIFY_WITH_TIMEOUT(s.roomPanel()->alone(), kSoon);
        window.settle();
        QVERIFY(window.item(QStringLiteral("aloneText"))->isVisible());
        window.savePng(QStringLiteral("voice_panel_alone"));

        // Leaving voice empties the panel and hides it.
        QCoro::waitFor(s.voice()->disconnectVoice());
        QVERIFY(!s.roomPanel()->alone());
        QTRY_VERIFY(rows(s).isEmpty()); // the list follows with the repaint
        window.settle();
        QVERIFY(!panel->isVisible());
    }

    // The slider scales what the player hears, measured on the output's monitor; the value is
    // kept across a room switch and a restart.
    void volumeChangesWhatThePlayerHears()
    {
        auto lobbyTone = botIn(kLobby, QStringLiteral("tone-lobby"), QStringLiteral("Tonalité"));
        lobbyTone->publishTone(440, 0.3);
        auto hallTone = botIn(kHall, QStringLiteral("tone-hall"), QStringLiteral("Tonalité"));
        hallTone->publishTone(440, 0.3);

        auto p = page();
        LauncherHomePageState &s = *p->state;
        scriptRoom(kLobby);
        check(*p);
        QVERIFY2(s.voice()->voiceConnected(), qPrintable(s.voice()->voiceStatus()));
        QTRY_VERIFY_WITH_TIMEOUT(heardLevel(0.5) > 0.02, kSoon);
        const double full = heardLevel();

        s.roomPanel()->onOutputVolumeChanged(0.5);
        QCOMPARE(s.voice()->voiceStatus(), QStringLiteral("Volume réglé à 50 %."));
        QTest::qWait(300);
        const double half = heardLevel();
        qInfo("100 %%: %.1f dBFS; 50 %%: %.2f dB", decibels(full), decibels(half / full));
        QVERIFY2(std::abs(decibels(half / full) + 6.0) <= 1.5, qPrintable(QString::number(decibels(half / full))));

        s.roomPanel()->onOutputVolumeChanged(0.0);
        QTest::qWait(300);
        const double silent = heardLevel();
        qInfo("0 %%: %.1f dBFS", decibels(silent));
        QVERIFY2(decibels(silent) < -60.0, qPrintable(QString::number(decibels(silent))));

        s.roomPanel()->onOutputVolumeChanged(1.0);
        QTest::qWait(300);
        QVERIFY(std::abs(decibels(heardLevel() / full)) <= 1.5);

        // Kept over a switch: the new room's playout starts at the chosen volume.
        s.roomPanel()->onOutputVolumeChanged(0.5);
        scriptRoom(kHall);
        check(*p);
        QCOMPARE(s.voice()->currentVoiceRoom(), std::optional<QString>(kHall));
        QTRY_VERIFY_WITH_TIMEOUT(heardLevel(0.5) > 0.005, kSoon);
        const double switched = heardLevel();
        qInfo("after the switch at 50 %%: %.2f dB", decibels(switched / full));
        QVERIFY(std::abs(decibels(switched / full) + 6.0) <= 1.5);

        // Kept over a restart: the file holds it and the next page starts with it.
        QTRY_VERIFY_WITH_TIMEOUT(p->settingsContent().contains("\"tarnwick.output_volume\":0.5"), kSoon);
        const QByteArray saved = p->settingsContent();
        QCoro::waitFor(s.voice()->disconnectVoice());
        p.reset();
        m_live.facility->setOutputVolume(1.0); // what a fresh process would have
        PageFixture next(m_live.backend->baseUrl(), m_live.facility);
        QFile file(next.settingsFile());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(saved);
        file.close();
        next.state->initState();
        QTRY_COMPARE_WITH_TIMEOUT(next.state->roomPanel()->outputVolume(), 0.5, kSoon);
        next.signIn(kToken, kLogin);
        QCoro::waitFor(next.state->voice()->onAutoConnectVoiceChanged(false));
        scriptRoom(kLobby);
        check(next);
        QVERIFY2(next.state->voice()->voiceConnected(), qPrintable(next.state->voice()->voiceStatus()));
        QTRY_VERIFY_WITH_TIMEOUT(heardLevel(0.5) > 0.005, kSoon);
        const double restarted = heardLevel();
        qInfo("after a restart at 50 %%: %.2f dB", decibels(restarted / full));
        QVERIFY(std::abs(decibels(restarted / full) + 6.0) <= 1.5);
        QCoro::waitFor(next.state->voice()->disconnectVoice());
    }

    // Two bots at two frequencies: the player's volume for one of them changes only that
    // one's band on the output, live, and holds over a room switch, where the same people
    // are met again.
    void eachParticipantHasTheirOwnVolume()
    {
        QVERIFY(m_live.facility->participantVolumeAvailable());
        const QString low = QStringLiteral("tone-low");
        const QString high = QStringLiteral("tone-high");
        auto lobbyLow = botIn(kLobby, low, QStringLiteral("Grave"));
        lobbyLow->publishTone(440, 0.2);
        auto lobbyHigh = botIn(kLobby, high, QStringLiteral("Aigu"));
        lobbyHigh->publishTone(1000, 0.2);

        auto p = page();
        LauncherHomePageState &s = *p->state;
        scriptRoom(kLobby);
        check(*p);
        QVERIFY2(s.voice()->voiceConnected(), qPrintable(s.voice()->voiceStatus()));
        const auto bands = [&](double seconds = 1.0) {
            const QByteArray heard = m_live.pulse.record(QString::fromLatin1(PulseAudioDaemon::kOutA), seconds);
            return std::pair{toneLevelDb(heard, 48000, 440), toneLevelDb(heard, 48000, 1000)};
        };
        QTRY_VERIFY_WITH_TIMEOUT(bands(0.5).first > -40 && bands(0.5).second > -40, kSoon);
        const auto full = bands();
        qInfo("both at 100 %%: 440 Hz %.1f dBFS, 1000 Hz %.1f dBFS", full.first, full.second);

        struct Step {
            double volume;
            double lowChange; // dB against 100 %; NaN: silent
        };
        for (const Step step : {Step{0.5, -6.02}, Step{2.0, 6.02}, Step{0.0, std::nan("")}, Step{1.0, 0.0}}) {
            m_live.facility->setParticipantVolume(low, step.volume);
            QTest::qWait(300);
            const auto expected = [&](const std::pair<double, double> &now) {
                const bool lowRight = std::isnan(step.lowChange) ? now.first < -60.0
                                                                  : std::abs(now.first - full.first - step.lowChange) <= 1.5;
                return lowRight && std::abs(now.second - full.second) <= 1.5;
            };
            // A bot starved of processor by a loaded machine can stall its tone for a moment:
            // a second look, and a third, before calling the level wrong.
            auto now = bands();
            for (int look = 1; look < 3 && !expected(now); ++look)
                now = bands();
            qInfo("%s at %.0f %%: 440 Hz %+.2f dB, 1000 Hz %+.2f dB", qPrintable(low), step.volume * 100,
                  now.first - full.first, now.second - full.second);
            QVERIFY2(expected(now), qPrintable(QStringLiteral("%1 / %2 dBFS").arg(now.first).arg(now.second)));
        }

        // The same two people in the next room: the volume went with the identity.
        auto hallLow = botIn(kHall, low, QStringLiteral("Grave"));
        hallLow->publishTone(440, 0.2);
        auto hallHigh = botIn(kHall, high, QStringLiteral("Aigu"));
        hallHigh->publishTone(1000, 0.2);
        m_live.facility->setParticipantVolume(low, 0.5);
        scriptRoom(kHall);
        check(*p);
        QCOMPARE(s.voice()->currentVoiceRoom(), std::optional<QString>(kHall));
        QTRY_VERIFY_WITH_TIMEOUT(bands(0.5).second > -40, kSoon);
        QTest::qWait(500);
        const auto switched = bands();
        qInfo("after the switch, %s at 50 %%: 440 Hz %+.2f dB, 1000 Hz %+.2f dB", qPrintable(low),
              switched.first - full.first, switched.second - full.second);
        QVERIFY(std::abs(switched.first - full.first + 6.02) <= 1.5);
        QVERIFY(std::abs(switched.second - full.second) <= 1.5);
        m_live.facility->setParticipantVolume(low, 1.0);
        QCoro::waitFor(s.voice()->disconnectVoice());
    }

    // The media server stops answering long enough for the engine to reconnect by itself.
    void reconnectionIsShownAndEnds()
    {
        auto listener = botIn(kLobby, QStringLiteral("listener"), QStringLiteral("Écoute"));
        m_live.pulse.playTone(QString::fromLatin1(PulseAudioDaemon::kFeedA), 660);
        auto p = page();
        LauncherHomePageState &s = *p->state;
        scriptRoom(kLobby);
        check(*p);
        QVERIFY2(s.voice()->voiceConnected(), qPrintable(s.voice()->voiceStatus()));
        TWC_VERIFY_HEARD(*listener, kLogin, 660, kSoon);

        QStringList texts;
        connect(s.voice(), &VoiceSession::changed, this, [&] {
            if (texts.isEmpty() || texts.back() != s.voice()->voiceStatus())
                texts << s.voice()->voiceStatus();
        });
        m_live.server.pause();
        QTRY_VERIFY_WITH_TIMEOUT(s.voice()->voiceStatus() == QStringLiteral("Reconnexion voix…"), 60000);
        QVERIFY(!rows(s).isEmpty()); // the room is still ours meanwhile
        m_live.server.resume();
        QTRY_COMPARE_WITH_TIMEOUT(s.voice()->voiceStatus(), QStringLiteral("Voix connectée dans event_1_lobby."), 60000);
        QVERIFY(s.voice()->voiceConnected());
        QCOMPARE(texts.mid(texts.indexOf(QStringLiteral("Reconnexion voix…"))),
                 (QStringList{QStringLiteral("Reconnexion voix…"), QStringLiteral("Voix connectée dans event_1_lobby.")}));
        // Heard again after the reconnection.
        const qint64 back = QDateTime::currentMSecsSinceEpoch();
        QTRY_VERIFY_WITH_TIMEOUT(listener->firstAudioAfter(kLogin, back) > 0, 30000);
        m_live.pulse.stopTone(QString::fromLatin1(PulseAudioDaemon::kFeedA));
        QCoro::waitFor(s.voice()->disconnectVoice());
    }
};

QTEST_MAIN(VoiceRoomViewTest)
#include "tst_voice_room_view.moc"
