// The whole evening on one machine, real components only: the dev backend, the game server
// with the rooms mod, the real game client (under the session's X display), livekit-server,
// PulseAudio devices and bots on LiveKit's official SDK. Each step prints as it passes; on a
// failure the last statuses and the component logs are printed.

#include "backend/event_session.h"
#include "game/luanti_game.h"
#include "app/system_platform.h"
#include "backend/backend_client.h"
#include "settings/keychain_credential_store.h"
#include "settings/local_settings.h"
#include "page/launcher_home_page_state.h"
#include "voice/session/voice_session.h"
#include "voice/devices/audio_devices.h"
#include "voice/room/room_panel.h"
#include "support/voice/voice_stack.h"
#include "voice/engine/livekit_voice_facility.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace twc;
using namespace twc::test::voice;

namespace {

QString readText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

QJsonObject readJson(const QString &path)
{
    return QJsonDocument::fromJson(readText(path).toUtf8()).object();
}

void step(const char *text)
{
    std::fprintf(stderr, "\n=== STEP %s\n", text);
}

} // namespace

class EveningTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    PulseAudioDaemon m_pulse;
    QProcess m_stack;
    QJsonObject m_info;
    std::unique_ptr<LauncherHomePageState> m_state;
    QStringList m_statuses;
    QString m_apiKey;
    QString m_apiSecret;
    QStringList m_backendCommand;
    QString m_stackFile;
    std::unique_ptr<QProcess> m_restartedBackend;

    QString stackValue(const QString &section, const QString &key) const
    {
        return m_info.value(section).toObject().value(key).toVariant().toString();
    }

    QString botToken(const QString &room, const QString &identity) const
    {
        QProcess p;
        p.start(venvPython(), {supportDir() + QStringLiteral("/lkadmin.py"), QStringLiteral("token"), QStringLiteral("--key"),
                               m_apiKey, QStringLiteral("--secret"), m_apiSecret, QStringLiteral("--room"), room,
                               QStringLiteral("--identity"), identity});
        p.waitForFinished(30000);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }

    std::unique_ptr<BotParticipant> botIn(const QString &room, const QString &name, double tone)
    {
        auto bot = std::make_unique<BotParticipant>();
        bot->start();
        bot->join(stackValue(QStringLiteral("livekit"), QStringLiteral("url")), botToken(room, name));
        bot->publishTone(tone);
        return bot;
    }

    void moveTo(const QString &room)
    {
        QFile control(stackValue(QStringLiteral("game"), QStringLiteral("control_file")));
        QVERIFY(control.open(QIODevice::Append));
        control.write(QStringLiteral("goto %1 %2\n").arg(m_info.value(QStringLiteral("player_name")).toString(), room).toUtf8());
    }

    std::optional<AudioDevice> deviceLabelled(const QList<AudioDevice> &devices, const QString &label)
    {
        for (const AudioDevice &d : devices)
            if (d.label.contains(label))
                return d;
        return std::nullopt;
    }

private Q_SLOTS:
    void initTestCase()
    {
        const QString missing = missingVoiceTools();
        if (!missing.isEmpty())
            QFAIL(qPrintable(missing));
        QVERIFY2(QFile::exists(QStringLiteral("/usr/games/minetest")), "Debian's minetest client is needed");
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "the game needs an X display (run inside scripts/test-session.sh)");
        m_pulse.start();
        // The engine plays through the default output while a call is under way.
        m_pulse.pactl({QStringLiteral("set-default-sink"), QString::fromLatin1(PulseAudioDaemon::kOutA)});
        m_pulse.pactl({QStringLiteral("set-default-source"), QString::fromLatin1(PulseAudioDaemon::kMicA)});

        const QString config = QStringLiteral(TWC_SOURCE_DIR "/tools/dev-backend/event.example.json");
        const QJsonObject livekit = readJson(config).value(QStringLiteral("livekit")).toObject();
        m_apiKey = livekit.value(QStringLiteral("api_key")).toString();
        m_apiSecret = livekit.value(QStringLiteral("api_secret")).toString();

        // Its output goes to a file: a stack left behind by a crash must not hold the test's
        // output open.
        m_stack.setStandardErrorFile(m_dir.filePath(QStringLiteral("stack.err")));
        m_stack.start(venvPython(), {QStringLiteral(TWC_SOURCE_DIR "/tools/dev-stack/stack.py"), QStringLiteral("--free-ports"),
                                     QStringLiteral("--fresh-world"), QStringLiteral("--keep-going"),
                                     QStringLiteral("--state-dir"), m_dir.filePath(QStringLiteral("stack"))});
        QVERIFY2(m_stack.waitForStarted(30000), "the event stack could not be started");
        QString stackFile;
        QElapsedTimer waited;
        waited.start();
        while (stackFile.isEmpty() && waited.elapsed() < 180000 && m_stack.state() == QProcess::Running) {
            m_stack.waitForReadyRead(1000);
            while (m_stack.canReadLine()) {
                const QString line = QString::fromUtf8(m_stack.readLine()).trimmed();
                if (line.startsWith(QStringLiteral("READY ")))
                    stackFile = line.mid(6);
            }
        }
        QVERIFY2(!stackFile.isEmpty(), "the event stack did not come up");
        m_info = readJson(stackFile);
        m_stackFile = stackFile;
        const qint64 backendPid = m_info.value(QStringLiteral("backend")).toObject().value(QStringLiteral("pid")).toInteger();
        m_backendCommand = readText(QStringLiteral("/proc/%1/cmdline").arg(backendPid)).split(QChar(0), Qt::SkipEmptyParts);

        PageDependencies deps;
        deps.settings = std::make_shared<LocalSettings>(m_dir.filePath(QStringLiteral("settings.json")),
                                                        std::make_shared<KeychainCredentialStore>(QStringLiteral("Tarnwick e2e")));
        deps.backend = std::make_shared<BackendClient>(stackValue(QStringLiteral("backend"), QStringLiteral("url")),
                                                       stackValue(QStringLiteral("backend"), QStringLiteral("ca_file")));
        deps.files = std::make_shared<SystemFileSystem>();
        deps.environment = std::make_shared<SystemEnvironment>();
        deps.processes = std::make_shared<DetachedProcessStarter>();
        deps.clipboard = std::make_shared<SystemClipboard>();
        deps.voice = makeLiveKitVoiceFacility();
        deps.backendBaseUrl = stackValue(QStringLiteral("backend"), QStringLiteral("url"));
        deps.defaultLuantiHost = QStringLiteral("127.0.0.1");
        m_state = std::make_unique<LauncherHomePageState>(std::move(deps));
        connect(m_state->voice(), &VoiceSession::changed, this, [this] {
            const QString line = m_state->voice()->presenceStatus() + QStringLiteral(" | ") + m_state->voice()->voiceStatus();
            if (m_statuses.isEmpty() || m_statuses.last() != line)
                m_statuses << line;
            while (m_statuses.size() > 40)
                m_statuses.removeFirst();
        });
    }

    void cleanup()
    {
        if (!QTest::currentTestFailed())
            return;
        std::fprintf(stderr, "--- last statuses:\n%s\n--- status message:\n%s\n", qPrintable(m_statuses.join(QLatin1Char('\n'))),
                     qPrintable(m_state ? m_state->statusMessage() : QString()));
        for (const char *part : {"game", "livekit", "backend"})
            std::fprintf(stderr, "--- %s log (end):\n%s\n", part,
                         qPrintable(readText(stackValue(QString::fromLatin1(part), QStringLiteral("log"))).right(3000)));
    }

    void cleanupTestCase()
    {
        if (m_state) {
            QCoro::waitFor(m_state->voice()->disconnectVoice());
            m_state->dispose();
        }
        // The game is never stopped by the launcher: the test does it, by the game's config path.
        QProcess::execute(QStringLiteral("pkill"), {QStringLiteral("-f"), m_dir.path() + QStringLiteral("/.*twc_config")});
        if (m_restartedBackend)
            m_restartedBackend->terminate();
        if (m_stack.state() == QProcess::Running) {
            ::kill(pid_t(m_stack.processId()), SIGTERM);
            m_stack.waitForFinished(60000);
        }
    }

    void theEvening()
    {
        LauncherHomePageState &s = *m_state;
        const QString lobby = m_info.value(QStringLiteral("rooms")).toArray().at(0).toString();
        const QString other = m_info.value(QStringLiteral("rooms")).toArray().at(1).toString();

        step("1. prepare with the demo token");
        s.session()->tokenField()->setText(m_info.value(QStringLiteral("token")).toString());
        QCoro::waitFor(s.session()->prepareConnection());
        QVERIFY2(s.statusMessage().startsWith(QStringLiteral("Connexion préparée : 127.0.0.1:")), qPrintable(s.statusMessage()));
        QCOMPARE(s.session()->eventName(), m_info.value(QStringLiteral("event_name")).toString());
        QCOMPARE(s.session()->userLabel(), m_info.value(QStringLiteral("display_name")).toString());
        QCOMPARE(s.game()->playerNameField()->text(), m_info.value(QStringLiteral("player_name")).toString());
        QVERIFY(!s.game()->passwordField()->text().isEmpty());
        QCOMPARE(s.game()->portField()->text(), stackValue(QStringLiteral("game"), QStringLiteral("port")));
        QCOMPARE(s.voice()->luantiRoom(), lobby);

        // Devices: the launcher records from "Micro test A" (fed by twc_feed_a).
        QCoro::waitFor(s.audioDevices()->loadAudioDevices());
        const auto micA = deviceLabelled(s.audioDevices()->inputDevices(), QStringLiteral("Micro test A"));
        QVERIFY2(micA, qPrintable(s.statusMessage()));
        QCoro::waitFor(s.audioDevices()->onInputDeviceChosen(micA->deviceId));

        step("2. launch: the real game joins the server under the login");
        // A game folder of our own, so its twc_config lands in the test's folder.
        const QString gameDir = m_dir.filePath(QStringLiteral("luanti/bin"));
        QDir().mkpath(gameDir);
        QVERIFY(QFile::link(QStringLiteral("/usr/games/minetest"), gameDir + QStringLiteral("/minetest")));
        qputenv("TARNWICK_LUANTI_PATH", (gameDir + QStringLiteral("/minetest")).toUtf8());
        auto lobbyBot = botIn(lobby, QStringLiteral("bot-lobby"), 880);
        auto otherBot = botIn(other, QStringLiteral("bot-other"), 660);
        QCoro::waitFor(s.game()->launchLuanti());
        QTest::qWait(50); // the launch's last repaint
        QVERIFY2(s.statusMessage().startsWith(QStringLiteral("Luanti lancé avec alice sur 127.0.0.1:")) || s.voice()->voiceConnected()
                     || s.voice()->presenceStatus().startsWith(QStringLiteral("Luanti non")),
                 qPrintable(s.statusMessage()));
        QVERIFY(s.voice()->presenceTimerActive());

        step("3. the first checks see the player absent, then present in the lobby");
        QVERIFY2(m_statuses.join(QLatin1Char('\n')).contains(QStringLiteral("Luanti non détecté.")),
                 qPrintable(m_statuses.join(QLatin1Char('\n'))));
        const QString gameLog = stackValue(QStringLiteral("game"), QStringLiteral("log"));
        QTRY_VERIFY_WITH_TIMEOUT(readText(gameLog).contains(QStringLiteral("alice [127.0.0.1] joins game"))
                                     || readText(gameLog).contains(QStringLiteral("alice [::ffff:127.0.0.1] joins game")),
                                 90000);

        step("4. voice joins the lobby; bot and launcher hear each other");
        QTRY_VERIFY_WITH_TIMEOUT(s.voice()->voiceConnected(), 60000);
        QCOMPARE(s.voice()->currentVoiceRoom(), std::optional<QString>(lobby));
        QCOMPARE(s.voice()->presenceStatus(), QStringLiteral("Présence Luanti détectée dans ") + lobby + QStringLiteral("."));
        QTRY_VERIFY_WITH_TIMEOUT(lobbyBot->sees(QStringLiteral("alice")), 20000);
        m_pulse.playTone(QString::fromLatin1(PulseAudioDaemon::kFeedA), 440);
        TWC_VERIFY_HEARD(*lobbyBot, QStringLiteral("alice"), 440, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(std::abs(m_pulse.listen(QString::fromLatin1(PulseAudioDaemon::kOutA), 1.0).first - 880) < 15, 20000);

        step("5. the player walks into another room: voice follows");
        moveTo(other);
        QTRY_COMPARE_WITH_TIMEOUT(s.voice()->currentVoiceRoom(), std::optional<QString>(other), 60000);
        QVERIFY(s.voice()->voiceConnected());
        TWC_VERIFY_HEARD(*otherBot, QStringLiteral("alice"), 440, 20000);
        // The lobby was handed over: it stops hearing the player at once and keeps them,
        // silent, until its hold ends.
        QTRY_COMPARE_WITH_TIMEOUT(lobbyBot->heard(QStringLiteral("alice")).first, 0.0, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!lobbyBot->sees(QStringLiteral("alice")), VoiceSession::kHoldMs + 20000);

        step("6. the backend stops: checks fail and count, voice stays; back again: the count returns to 0");
        const qint64 backendPid = m_info.value(QStringLiteral("backend")).toObject().value(QStringLiteral("pid")).toInteger();
        QVERIFY(::kill(pid_t(backendPid), SIGTERM) == 0);
        QTRY_VERIFY_WITH_TIMEOUT(s.voice()->presenceFailures() >= 2, 30000);
        QVERIFY2(s.voice()->voiceStatus().contains(QStringLiteral("échec(s)")), qPrintable(s.voice()->voiceStatus()));
        QVERIFY(s.voice()->voiceConnected());
        QVERIFY(otherBot->sees(QStringLiteral("alice")));
        m_restartedBackend = std::make_unique<QProcess>();
        m_restartedBackend->setStandardOutputFile(m_dir.filePath(QStringLiteral("backend-again.log")));
        m_restartedBackend->setStandardErrorFile(m_dir.filePath(QStringLiteral("backend-again.log")), QIODevice::Append);
        m_restartedBackend->start(m_backendCommand.first(), m_backendCommand.mid(1));
        QVERIFY(m_restartedBackend->waitForStarted());
        QTRY_COMPARE_WITH_TIMEOUT(s.voice()->presenceFailures(), 0, 60000);
        QCOMPARE(s.voice()->currentVoiceRoom(), std::optional<QString>(other));
        QTRY_COMPARE_WITH_TIMEOUT(s.voice()->voiceStatus(), QStringLiteral("Voix connectée dans ") + other + QStringLiteral("."), 10000);

        step("7. the player quits the game: the microphone is cut, voice stays; a new launch brings it back");
        // A bot's word on the player's microphone track: 1 muted, 0 open, -1 none.
        const auto microphoneSeenBy = [](BotParticipant &bot) -> int {
            for (const auto &t : bot.tracksOf(QStringLiteral("alice")))
                if (t.toObject().value(QStringLiteral("name")).toString() == QStringLiteral("microphone"))
                    return t.toObject().value(QStringLiteral("muted")).toBool() ? 1 : 0;
            return -1;
        };
        const auto microphoneMuted = [&] { return microphoneSeenBy(*otherBot); };
        QCOMPARE(microphoneMuted(), 0);
        QProcess::execute(QStringLiteral("pkill"), {QStringLiteral("-TERM"), QStringLiteral("-f"), gameDir + QStringLiteral("/minetest")});
        QTRY_COMPARE_WITH_TIMEOUT(s.voice()->voiceStatus(), QStringLiteral("Luanti fermé : micro coupé."), 30000);
        QVERIFY(!s.voice()->microphoneEnabled());
        QVERIFY(s.voice()->voiceConnected());
        QTRY_COMPARE_WITH_TIMEOUT(microphoneMuted(), 1, 10000);
        const qint64 relaunched = QDateTime::currentMSecsSinceEpoch();
        QCoro::waitFor(s.game()->launchLuanti());
        QVERIFY(s.voice()->microphoneEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(microphoneMuted(), 0, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(otherBot->firstAudioAfter(QStringLiteral("alice"), relaunched) > 0, 20000);

        step("8. the organisers' hand: a cut microphone, then speech withdrawn across a room change and given back");
        const auto organiser = [&](const char *action) {
            return QProcess::execute(venvPython(), {QStringLiteral(TWC_SOURCE_DIR "/tools/dev-stack/organiser.py"),
                                                    QString::fromLatin1(action), QStringLiteral("alice"),
                                                    QStringLiteral("--stack"), m_stackFile});
        };
        const auto lobbyMicrophoneMuted = [&] { return microphoneSeenBy(*lobbyBot); };
        // The relaunched game is in the room again.
        QTRY_COMPARE_WITH_TIMEOUT(s.voice()->presenceStatus(), QStringLiteral("Présence Luanti détectée dans ") + other + QStringLiteral("."),
                                  30000);
        QCOMPARE(organiser("couper"), 0);
        QTRY_COMPARE_WITH_TIMEOUT(s.voice()->voiceStatus(), QStringLiteral("Micro coupé par l'organisation."), 10000);
        QVERIFY(!s.voice()->microphoneEnabled());
        QVERIFY(s.voice()->speakingAllowed());
        QTRY_COMPARE_WITH_TIMEOUT(microphoneMuted(), 1, 10000);
        // The text stays while the cut holds: the presence checks do not write over it.
        QTest::qWait(2500);
        QCOMPARE(s.voice()->voiceStatus(), QStringLiteral("Micro coupé par l'organisation."));
        // The player may speak again at their own press.
        const qint64 reopened = QDateTime::currentMSecsSinceEpoch();
        QCoro::waitFor(s.voice()->toggleMicrophone());
        QVERIFY(s.voice()->microphoneEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(microphoneMuted(), 0, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(otherBot->firstAudioAfter(QStringLiteral("alice"), reopened) > 0, 10000);

        QCOMPARE(organiser("retirer"), 0);
        QTRY_COMPARE_WITH_TIMEOUT(s.voice()->voiceStatus(), QStringLiteral("Parole retirée par l'organisation."), 10000);
        QVERIFY(!s.voice()->speakingAllowed());
        QVERIFY(!s.voice()->microphoneEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(microphoneMuted(), -1, 10000); // the server took the track back
        QTest::qWait(2500);
        QCOMPARE(s.voice()->voiceStatus(), QStringLiteral("Parole retirée par l'organisation."));
        QCoro::waitFor(s.voice()->toggleMicrophone());
        QVERIFY(!s.voice()->microphoneEnabled());
        // Given back in the same room: a new microphone track, heard.
        const qint64 givenHere = QDateTime::currentMSecsSinceEpoch();
        QCOMPARE(organiser("rendre"), 0);
        QTRY_COMPARE_WITH_TIMEOUT(s.voice()->voiceStatus(), QStringLiteral("Parole rendue par l'organisation."), 10000);
        QVERIFY(s.voice()->microphoneEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(microphoneMuted(), 0, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(otherBot->firstAudioAfter(QStringLiteral("alice"), givenHere) > 0, 10000);
        QCOMPARE(organiser("retirer"), 0);
        QTRY_COMPARE_WITH_TIMEOUT(s.voice()->voiceStatus(), QStringLiteral("Parole retirée par l'organisation."), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(microphoneMuted(), -1, 10000);
        // Another room's token carries the withdrawal too.
        moveTo(lobby);
        QTRY_COMPARE_WITH_TIMEOUT(s.roomPanel()->roomName(), lobby, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(s.voice()->voiceConnected(), 10000);
        QCOMPARE(s.voice()->voiceStatus(), QStringLiteral("Parole retirée par l'organisation."));
        QVERIFY(!s.voice()->speakingAllowed());
        QTest::qWait(1500);
        QCOMPARE(lobbyMicrophoneMuted(), -1);

        const qint64 givenBack = QDateTime::currentMSecsSinceEpoch();
        QCOMPARE(organiser("rendre"), 0);
        QTRY_COMPARE_WITH_TIMEOUT(s.voice()->voiceStatus(), QStringLiteral("Parole rendue par l'organisation."), 10000);
        QVERIFY(s.voice()->speakingAllowed());
        QVERIFY(s.voice()->microphoneEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(lobbyMicrophoneMuted(), 0, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(lobbyBot->firstAudioAfter(QStringLiteral("alice"), givenBack) > 0, 10000);
        m_pulse.stopTone(QString::fromLatin1(PulseAudioDaemon::kFeedA));
        step("the evening passed");
    }
};

QTEST_MAIN(EveningTest)
#include "tst_evening.moc"
