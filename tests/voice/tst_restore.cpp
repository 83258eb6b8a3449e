// Start-up: what was saved comes back, the game executable is shown, devices are listed.

#include "support/page_state_access.h"
#include "support/page_fixture.h"
#include "support/voice/voice_stack.h"
#include "voice/device_identity.h"
#include "voice/engine/livekit_voice_facility.h"

#include <QCoro/QCoroTask>
#include <QFile>
#include <QTest>

using namespace twc;
using namespace twc::test;

namespace {

// Writes raw bytes without text translation, so that invalid UTF-8 reaches the disk unchanged and
// can be compared byte for byte later. Whatever the file held is dropped, and the QFile destructor
// flushes and closes it before the caller goes on. The return type has to stay void, because
// QVERIFY leaves through a bare return.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

} // namespace


// The tests share the sound daemon, the voice facility and the backend set up in initTestCase,
// while each one builds its own PageFixture. A test puts the stored state in place first, then
// calls restore(), then reads the page's fields and the settings file.
class RestoreTest : public QObject {
    Q_OBJECT

    voice::PulseAudioDaemon m_pulse;
    // Declared after m_pulse, so this reference is released before the daemon object is destroyed.
    std::shared_ptr<VoiceFacility> m_voice;
    std::unique_ptr<HttpsTestServer> m_backend;
    // The directory is deleted with this object, so the path in m_game stays valid for all the
    // tests.
    QTemporaryDir m_gameDir;
    QString m_game;

    // What initState starts in the background, run to its end; false when it stopped on a
    // failure (initState's runner only writes that to the debug console).
    static bool restore(PageFixture &page)
    {
        // An exception from the awaited load becomes false and its text is dropped, so a failed
        // QVERIFY(restore(page)) does not tell the cause.
        try {
            voice::await(PageStateTestAccess::loadLocalConfig(*page.state), 30000);
            return true;
        } catch (const std::exception &) {
            return false;
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A failure in initTestCase makes Qt Test skip the test functions, so a missing tool is
        // reported once, by name.
        const QString missing = voice::missingVoiceTools();
        if (!missing.isEmpty())
            QFAIL(qPrintable(missing));
        // The daemon runs before the facility is created, so that the engine finds a sound server
        // when it opens audio.
        m_pulse.start();
        m_voice = makeLiveKitVoiceFacility();
        m_backend = std::make_unique<HttpsTestServer>();
        m_game = m_gameDir.filePath(QStringLiteral("luanti"));
        writeFile(m_game, "#!/bin/sh\n");
        // The newly written script has no execute permission; it is added to the existing ones so
        // that the file counts as an executable.
        QFile::setPermissions(m_game, QFile::permissions(m_game) | QFileDevice::ExeOwner);
        // The spaces around the path are deliberate: firstRunShowsDefaultsAndListsDevices expects
        // the field to show exactly m_game, without them. The variable is set for the whole
        // process, so the later tests see it too.
        qputenv("TARNWICK_LUANTI_PATH", (QStringLiteral("  ") + m_game + QStringLiteral(" ")).toUtf8());
    }

    void firstRunShowsDefaultsAndListsDevices()
    {
        PageFixture page(m_backend->baseUrl(), m_voice);
        QVERIFY(restore(page));
        LauncherHomePageState &s = *page.state;
        QCOMPARE(s.session()->tokenField()->text(), QString());
        QCOMPARE(s.game()->playerNameField()->text(), QString());
        QCOMPARE(s.game()->passwordField()->text(), QString());
        QCOMPARE(s.game()->hostField()->text(), QStringLiteral("jeu.example"));
        QCOMPARE(s.game()->portField()->text(), QStringLiteral("30001"));
        QCOMPARE(s.game()->luantiPathField()->text(), m_game);
        QVERIFY(s.voice()->autoConnectVoice());
        // PulseAudio's devices, each list led by the system default, which is chosen and saved.
        QVERIFY2(!s.audioDevices()->inputDevices().isEmpty(), qPrintable(s.statusMessage()));
        QVERIFY(!s.audioDevices()->outputDevices().isEmpty());
        // first() needs a non-empty list, which the two checks above establish.
        QCOMPARE(s.audioDevices()->inputDevices().first().label, QStringLiteral("Par défaut du système"));
        QCOMPARE(s.audioDevices()->selectedInputDeviceId(), std::optional<QString>(s.audioDevices()->inputDevices().first().deviceId));
        QCOMPARE(s.audioDevices()->selectedOutputDeviceId(), std::optional<QString>(kSystemDefaultDeviceId));
        QVERIFY(s.statusMessage().startsWith(QStringLiteral("Périphériques audio détectés : ")));
        QVERIFY(!s.audioDevices()->searchingDevices());
        const QByteArray saved = page.settingsContent();
        QVERIFY2(saved.contains("\"tarnwick.audio_input_device_id\""), saved.constData());
        // Nothing was typed or saved by the test, so this default host was written by the start-up
        // itself. The match depends on compact JSON, with no space after the colon.
        QVERIFY(saved.contains("\"tarnwick.luanti_host\":\"jeu.example\""));
    }

    void savedValuesComeBack()
    {
        PageFixture page(m_backend->baseUrl(), m_voice);
        // A saved input that is still plugged in, other than the first one.
        QList<AudioDevice> inputs;
        for (const AudioDevice &d : voice::await(m_voice->listDevices()))
            if (AudioDevices::isAudioInputDevice(d))
                inputs << d;
        // With a single input, last() would also be first(), and a restored choice would look the
        // same as the system default.
        QVERIFY(inputs.size() >= 2);
        const QString pluggedIn = inputs.last().deviceId;
        {
            // An earlier run's save, through the real store (token and password to the keyring).
            LocalSettings earlier(page.dir.filePath(QStringLiteral("settings.json")),
                                  std::make_shared<KeychainCredentialStore>(page.keychainService));
            // The lambda captures by reference and is a temporary; waitFor blocks until the
            // coroutine ends, so both the closure and what it refers to outlive every write.
            QCoro::waitFor([&]() -> QCoro::Task<> {
                co_await earlier.writeText(QStringLiteral("token"), QStringLiteral("jeton-restauré"));
                co_await earlier.writeText(QStringLiteral("player_name"), QStringLiteral("bob"));
                // The outer spaces must survive: unlike the executable's path, a password comes
                // back untrimmed.
                co_await earlier.writeText(QStringLiteral("luanti_password"), QStringLiteral(" mot de passe "));
                co_await earlier.writeText(QStringLiteral("luanti_host"), QString());
                // Not a number on purpose: the field must show the text again, while luantiPort()
                // further down stays at 30001.
                co_await earlier.writeText(QStringLiteral("luanti_port"), QStringLiteral("abc"));
                co_await earlier.writeFlag(QStringLiteral("auto_connect_voice"), false);
                co_await earlier.writeText(QStringLiteral("audio_input_device_id"), pluggedIn);
                co_await earlier.writeText(QStringLiteral("audio_output_device_id"), QStringLiteral("index:2"));
            }());
        }
        LauncherHomePageState &s = *page.state;
        // The page was built before these values were stored, so it is this load that brings them
        // into the fields.
        QVERIFY(restore(page));
        QCOMPARE(s.session()->tokenField()->text(), QStringLiteral("jeton-restauré"));
        QCOMPARE(s.game()->playerNameField()->text(), QStringLiteral("bob"));
        QCOMPARE(s.game()->passwordField()->text(), QStringLiteral(" mot de passe "));
        QCOMPARE(s.game()->hostField()->text(), QString()); // saved empty: the default is not used
        QCOMPARE(s.game()->portField()->text(), QStringLiteral("abc"));
        QVERIFY(!s.voice()->autoConnectVoice());
        // The plugged-in device stays chosen, by its system name; a choice saved by position
        // by an earlier version names no device and gives way to the system default, saved.
        QVERIFY(!isPositionalDeviceId(pluggedIn));
        QCOMPARE(s.audioDevices()->selectedInputDeviceId(), std::optional<QString>(pluggedIn));
        QCOMPARE(s.audioDevices()->selectedOutputDeviceId(), std::optional<QString>(kSystemDefaultDeviceId));
        const QByteArray saved = page.settingsContent();
        // The expected text is built from the first listed output, which proves that "index:2" was
        // replaced in the file and not just on screen.
        QVERIFY2(saved.contains(QStringLiteral("\"tarnwick.audio_output_device_id\":\"%1\"")
                                    .arg(s.audioDevices()->outputDevices().first().deviceId).toUtf8()),
                 saved.constData());
        // Not restored.
        QCOMPARE(s.game()->luantiHost(), QStringLiteral("jeu.example"));
        // The fields hold an empty host and "abc", yet the values in effect remain the defaults:
        // restoring the text does not apply it.
        QCOMPARE(s.game()->luantiPort(), 30001);
        QCOMPARE(s.session()->eventName(), QStringLiteral("—"));
    }

    // Qt Test runs the slot of the same name once per row added here.
    void corruptFileEndsTheRestoreQuietly_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not JSON") << QByteArray("{\"tarnwick.player_name\": ");
        // The JSON structure is complete here; only the bytes 0xFF and 0xFE, which never occur in
        // UTF-8, make it unreadable. A hex escape takes in every hex digit that follows, so a
        // letter such as "a" placed directly after \xfe would change the byte.
        QTest::newRow("not UTF-8") << QByteArray("{\"tarnwick.player_name\":\"\xff\xfe\"}");
    }

    void corruptFileEndsTheRestoreQuietly()
    {
        QFETCH(QByteArray, content);
        PageFixture page(m_backend->baseUrl(), m_voice);
        writeFile(page.dir.filePath(QStringLiteral("settings.json")), content);
        QVERIFY(!restore(page)); // stops at the unreadable file
        QTest::qWait(20); // the last repaint
        LauncherHomePageState &s = *page.state;
        // The failure is not shown to the player: the status keeps its ready text.
        QCOMPARE(s.statusMessage(), QStringLiteral("Prêt."));
        QCOMPARE(s.session()->tokenField()->text(), QString());
        QVERIFY(s.audioDevices()->inputDevices().isEmpty()); // no enumeration
        QVERIFY(s.voice()->autoConnectVoice());
        QCOMPARE(page.settingsContent(), content); // left untouched
    }

    // A hand-edited member of the wrong type loses only its own value: the others come back,
    // and the next save writes nothing over them that was never read.
    void mistypedMemberLosesOnlyItsOwnValue()
    {
        PageFixture page(m_backend->baseUrl(), m_voice);
        // Two members have the wrong type: the port is a number where text is stored, and the flag
        // is text where a boolean is stored. The player name and host are well formed and must
        // survive.
        const QByteArray content(R"({"tarnwick.player_name":"ana","tarnwick.luanti_host":"h.example",)"
                                 R"("tarnwick.luanti_port":30001,"tarnwick.auto_connect_voice":"non"})");
        writeFile(page.dir.filePath(QStringLiteral("settings.json")), content);
        const std::shared_ptr<LocalSettings> settings = page.state->dependencies().settings;
        // Written after the file, since writeFile would replace anything stored there earlier.
        voice::await(settings->writeText(settings_keys::token, QStringLiteral("tok-kept")));

        QVERIFY(restore(page));
        LauncherHomePageState &s = *page.state;
        QCOMPARE(s.session()->tokenField()->text(), QStringLiteral("tok-kept"));
        QCOMPARE(s.game()->playerNameField()->text(), QStringLiteral("ana"));
        QCOMPARE(s.game()->hostField()->text(), QStringLiteral("h.example"));
        QCOMPARE(s.game()->portField()->text(), QStringLiteral("30001")); // the default in effect
        // The text "non" is not taken as false; the flag keeps its default, true.
        QVERIFY(s.voice()->autoConnectVoice());

        voice::await(PageStateTestAccess::save(s));
        // A second store on the same path and keychain service reads what was really persisted,
        // not what the page's own store may hold in memory.
        LocalSettings reread(settings->filePath(), std::make_shared<KeychainCredentialStore>(page.keychainService));
        QCOMPARE(voice::await(reread.readText(settings_keys::token)), std::optional<QString>(QStringLiteral("tok-kept")));
        QCOMPARE(voice::await(reread.readText(settings_keys::playerName)), std::optional<QString>(QStringLiteral("ana")));
        QCOMPARE(voice::await(reread.readText(settings_keys::luantiHost)),
                 std::optional<QString>(QStringLiteral("h.example")));
    }
};

// Supplies main(), which runs the private slots. The .moc include after it is needed because the
// Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(RestoreTest)
#include "tst_restore.moc"
