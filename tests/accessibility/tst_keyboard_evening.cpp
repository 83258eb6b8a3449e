// The evening with the keyboard alone: the real window under the session's X display,
// key presses sent by xdotool as a keyboard sends them, against the local event stack
// (dev backend, game server, media server), the real game and PulseAudio's test devices.
// Each step checks the page state it should have changed.

#include "backend/event_session.h"
#include "game/luanti_game.h"
#include "support/event_stack.h"
#include "support/focus_names.h"
#include "support/qml_window.h"
#include "support/voice/voice_stack.h"

#include "app/system_platform.h"
#include "backend/backend_client.h"
#include "settings/keychain_credential_store.h"
#include "settings/local_settings.h"
#include "page/launcher_home_page_state.h"
#include "voice/session/voice_session.h"
#include "voice/devices/audio_devices.h"
#include "voice/room/room_panel.h"
#include "voice/engine/livekit_voice_facility.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace twc;
using namespace twc::test::voice;

namespace {

void step(const char *text)
{
    std::fprintf(stderr, "\n=== STEP %s\n", text);
}

QString readText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

class KeyboardEveningTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    PulseAudioDaemon m_pulse;
    std::unique_ptr<test::EventStack> m_stack;
    std::unique_ptr<LauncherHomePageState> m_state;
    std::unique_ptr<test::QmlWindow> m_window;

    QString focused() const { return test::focusedControl(m_window->window()); }

    // Key names as xdotool knows them ("Tab", "Return", "space", "Down").
    void key(const QString &name)
    {
        QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), name}), 0);
        m_window->settle(60);
    }

    void tabTo(const QString &target)
    {
        for (int i = 0; i < 40 && focused() != target; ++i)
            key(QStringLiteral("Tab"));
        QCOMPARE(focused(), target);
    }

    int indexOf(const QList<AudioDevice> &devices, const QString &label) const
    {
        for (int i = 0; i < devices.size(); ++i)
            if (devices[i].label.contains(label))
                return i;
        return -1;
    }

private Q_SLOTS:
    void initTestCase()
    {
        const QString missing = missingVoiceTools();
        if (!missing.isEmpty())
            QFAIL(qPrintable(missing));
        QVERIFY2(QFile::exists(QStringLiteral("/usr/games/minetest")), "Debian's minetest client is needed");
        QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"),
                 "keys come from the X display (run inside scripts/test-session.sh)");
        m_pulse.start();
        m_pulse.pactl({QStringLiteral("set-default-sink"), QString::fromLatin1(PulseAudioDaemon::kOutA)});
        m_pulse.pactl({QStringLiteral("set-default-source"), QString::fromLatin1(PulseAudioDaemon::kMicA)});
        m_stack = std::make_unique<test::EventStack>(m_dir.filePath(QStringLiteral("stack")));
        const QString failed = m_stack->start();
        QVERIFY2(failed.isEmpty(), qPrintable(failed));

        PageDependencies deps;
        deps.settings = std::make_shared<LocalSettings>(m_dir.filePath(QStringLiteral("settings.json")),
                                                        std::make_shared<KeychainCredentialStore>(QStringLiteral("Tarnwick keyboard")));
        deps.backend = std::make_shared<BackendClient>(m_stack->value(QStringLiteral("backend"), QStringLiteral("url")),
                                                       m_stack->value(QStringLiteral("backend"), QStringLiteral("ca_file")));
        deps.files = std::make_shared<SystemFileSystem>();
        deps.environment = std::make_shared<SystemEnvironment>();
        deps.processes = std::make_shared<DetachedProcessStarter>();
        deps.clipboard = std::make_shared<SystemClipboard>();
        deps.voice = makeLiveKitVoiceFacility();
        deps.backendBaseUrl = m_stack->value(QStringLiteral("backend"), QStringLiteral("url"));
        deps.defaultLuantiHost = QStringLiteral("127.0.0.1");
        m_state = std::make_unique<LauncherHomePageState>(std::move(deps));
        m_window = std::make_unique<test::QmlWindow>(m_state.get(), QSize(1000, 800));
        m_window->window()->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(m_window->window()));
        // The pointer away from the window: an open list highlights the entry under it.
        QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("1590"), QStringLiteral("1190")}), 0);
    }

    void cleanup()
    {
        if (!QTest::currentTestFailed())
            return;
        std::fprintf(stderr, "--- focus: %s\n--- status: %s\n--- voice: %s | %s\n", qPrintable(focused()),
                     qPrintable(m_state->statusMessage()), qPrintable(m_state->voice()->presenceStatus()), qPrintable(m_state->voice()->voiceStatus()));
        m_window->savePng(QStringLiteral("keyboard-evening-failed"));
        for (const char *part : {"game", "livekit", "backend"})
            std::fprintf(stderr, "--- %s log (end):\n%s\n", part, qPrintable(m_stack->logTail(QString::fromLatin1(part))));
    }

    void cleanupTestCase()
    {
        if (m_state) {
            await(m_state->voice()->disconnectVoice());
            m_state->dispose();
        }
        m_window.reset();
        // The launcher never stops the game: the test does, by the game's configuration path.
        QProcess::execute(QStringLiteral("pkill"), {QStringLiteral("-f"), m_dir.path() + QStringLiteral("/.*twc_config")});
        m_stack.reset();
    }

    void theEveningWithKeysOnly()
    {
        LauncherHomePageState &s = *m_state;
        const QString lobby = m_stack->info().value(QStringLiteral("rooms")).toArray().at(0).toString();

        step("1. Tab to the token, type it, Return prepares");
        tabTo(QStringLiteral("tokenField"));
        const QString token = m_stack->info().value(QStringLiteral("token")).toString();
        QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("15"), token}), 0);
        m_window->settle();
        QCOMPARE(s.session()->tokenField()->text(), token);
        key(QStringLiteral("Return"));
        QTRY_VERIFY_WITH_TIMEOUT(s.statusMessage().startsWith(QStringLiteral("Connexion préparée : 127.0.0.1:")), 20000);
        QCOMPARE(s.game()->playerNameField()->text(), m_stack->info().value(QStringLiteral("player_name")).toString());

        step("2. Space on the refresh button lists the devices");
        tabTo(QStringLiteral("refreshButton"));
        key(QStringLiteral("space"));
        QTRY_VERIFY_WITH_TIMEOUT(!s.audioDevices()->searchingDevices() && !s.audioDevices()->inputDevices().isEmpty() && s.audioDevices()->outputDevices().size() >= 2, 20000);

        step("3. Arrow keys choose the microphone in its closed list");
        tabTo(QStringLiteral("inputList/comboBox"));
        const int micA = indexOf(s.audioDevices()->inputDevices(), QStringLiteral("Micro test A"));
        QVERIFY2(micA >= 0, qPrintable(s.statusMessage()));
        while (s.audioDevices()->selectedInputIndex() != micA) {
            const int before = s.audioDevices()->selectedInputIndex();
            key(before < micA ? QStringLiteral("Down") : QStringLiteral("Up"));
            QTRY_VERIFY(s.audioDevices()->selectedInputIndex() != before);
        }
        QCOMPARE(s.audioDevices()->selectedInputDeviceId(), std::optional<QString>(s.audioDevices()->inputDevices().at(micA).deviceId));

        step("4. Space opens the output list, Down and Return choose the next entry");
        tabTo(QStringLiteral("outputList/comboBox"));
        const int outBefore = s.audioDevices()->selectedOutputIndex();
        key(QStringLiteral("space"));
        QQuickItem *box = m_window->item(QStringLiteral("outputList"))->findChild<QQuickItem *>(QStringLiteral("comboBox"));
        QTRY_VERIFY(box->property("popup").value<QObject *>()->property("visible").toBool());
        key(QStringLiteral("Down"));
        key(QStringLiteral("Return"));
        const int outWanted = (outBefore + 1) % int(s.audioDevices()->outputDevices().size());
        QTRY_COMPARE(s.audioDevices()->selectedOutputIndex(), outBefore < 0 ? 0 : outWanted);
        QTRY_VERIFY(!box->property("popup").value<QObject *>()->property("visible").toBool());

        step("5. Space turns automatic voice off, so that joining is the keyboard's doing");
        tabTo(QStringLiteral("autoVoiceSwitch/switch"));
        QVERIFY(s.voice()->autoConnectVoice());
        key(QStringLiteral("space"));
        QTRY_VERIFY(!s.voice()->autoConnectVoice());

        step("6. Return on \"Lancer Luanti\": the real game joins the server");
        const QString gameDir = m_dir.filePath(QStringLiteral("luanti/bin"));
        QDir().mkpath(gameDir);
        QVERIFY(QFile::link(QStringLiteral("/usr/games/minetest"), gameDir + QStringLiteral("/minetest")));
        qputenv("TARNWICK_LUANTI_PATH", (gameDir + QStringLiteral("/minetest")).toUtf8());
        tabTo(QStringLiteral("launchButton"));
        key(QStringLiteral("Return"));
        QTRY_VERIFY_WITH_TIMEOUT(s.statusMessage().startsWith(QStringLiteral("Luanti lancé avec alice sur 127.0.0.1:")), 20000);
        const QString gameLog = m_stack->value(QStringLiteral("game"), QStringLiteral("log"));
        QTRY_VERIFY_WITH_TIMEOUT(readText(gameLog).contains(QStringLiteral("alice [127.0.0.1] joins game"))
                                     || readText(gameLog).contains(QStringLiteral("alice [::ffff:127.0.0.1] joins game")),
                                 90000);
        // The game took the X focus when its window opened; the user comes back to the launcher.
        m_window->window()->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(m_window->window()));

        step("7. Space on \"Rejoindre la voix\" joins the player's room");
        tabTo(QStringLiteral("joinButton"));
        key(QStringLiteral("space"));
        QTRY_VERIFY_WITH_TIMEOUT(s.voice()->voiceConnected(), 60000);
        QCOMPARE(s.voice()->currentVoiceRoom(), std::optional<QString>(lobby));

        step("8. The volume moves in steps of 5 % with the arrow keys");
        tabTo(QStringLiteral("volumeSlider"));
        key(QStringLiteral("Left"));
        key(QStringLiteral("Left"));
        QTRY_COMPARE(s.roomPanel()->volumePercent(), 90);
        QCOMPARE(s.voice()->voiceStatus(), QStringLiteral("Volume réglé à 90 %."));
        key(QStringLiteral("Right"));
        QTRY_COMPARE(s.roomPanel()->volumePercent(), 95);

        step("9. Return on the microphone button mutes; Space on \"Quitter la voix\" leaves");
        tabTo(QStringLiteral("microphoneButton"));
        QVERIFY(s.voice()->microphoneEnabled());
        key(QStringLiteral("Return"));
        QTRY_VERIFY(!s.voice()->microphoneEnabled());
        tabTo(QStringLiteral("leaveButton"));
        key(QStringLiteral("space"));
        QTRY_VERIFY_WITH_TIMEOUT(!s.voice()->voiceConnected() && !s.voice()->voiceRoomPresent(), 20000);

        step("10. Return on the switch turns automatic voice back on");
        tabTo(QStringLiteral("autoVoiceSwitch/switch"));
        key(QStringLiteral("Return"));
        QTRY_VERIFY(s.voice()->autoConnectVoice());
        QVERIFY(s.voice()->presenceTimerActive());
        m_window->savePng(QStringLiteral("keyboard-evening"));
        step("the evening passed with the keyboard alone");
    }
};

QTEST_MAIN(KeyboardEveningTest)
#include "tst_keyboard_evening.moc"
