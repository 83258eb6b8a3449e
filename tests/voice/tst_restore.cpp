// Start-up: what was saved comes back, the game executable is shown, devices are listed.

#include "page_fixture.h"
#include "support/voice/voice_stack.h"
#include "voice/engine/livekit_voice_facility.h"

#include <QCoro/QCoroTask>
#include <QFile>
#include <QTest>

using namespace twc;
using namespace twc::test;

namespace {

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

} // namespace

class RestoreTest : public QObject {
    Q_OBJECT

    voice::PulseAudioDaemon m_pulse;
    std::shared_ptr<VoiceFacility> m_voice;
    std::unique_ptr<HttpsTestServer> m_backend;
    QTemporaryDir m_gameDir;
    QString m_game;

    // initState, then wait until the restore's enumeration has ended (or the restore stopped).
    static void restore(PageFixture &page)
    {
        page.state->initState();
        QTest::qWait(50);
        QTRY_VERIFY_WITH_TIMEOUT(!page.state->loadingDevices(), 20000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        const QString missing = voice::missingVoiceTools();
        if (!missing.isEmpty())
            QFAIL(qPrintable(missing));
        m_pulse.start();
        m_voice = makeLiveKitVoiceFacility();
        m_backend = std::make_unique<HttpsTestServer>();
        m_game = m_gameDir.filePath(QStringLiteral("luanti"));
        writeFile(m_game, "#!/bin/sh\n");
        QFile::setPermissions(m_game, QFile::permissions(m_game) | QFileDevice::ExeOwner);
        qputenv("TARNWICK_LUANTI_PATH", (QStringLiteral("  ") + m_game + QStringLiteral(" ")).toUtf8());
    }

    void firstRunShowsDefaultsAndListsDevices()
    {
        PageFixture page(m_backend->baseUrl(), m_voice);
        restore(page);
        LauncherHomePageState &s = *page.state;
        QCOMPARE(s.tokenField()->text(), QString());
        QCOMPARE(s.playerNameField()->text(), QString());
        QCOMPARE(s.passwordField()->text(), QString());
        QCOMPARE(s.hostField()->text(), QStringLiteral("jeu.example"));
        QCOMPARE(s.portField()->text(), QStringLiteral("30001"));
        QCOMPARE(s.luantiPathField()->text(), m_game);
        QVERIFY(s.autoConnectVoice());
        // PulseAudio's devices, with the first of each chosen and saved.
        QVERIFY2(!s.inputDevices().isEmpty(), qPrintable(s.statusMessage()));
        QVERIFY(!s.outputDevices().isEmpty());
        QCOMPARE(s.selectedInputDeviceId(), std::optional<QString>(s.inputDevices().first().deviceId));
        QVERIFY(s.statusMessage().startsWith(QStringLiteral("Périphériques audio détectés : ")));
        QVERIFY(!s.searchingDevices());
        QFile file(page.dir.filePath(QStringLiteral("settings.json")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray saved = file.readAll();
        QVERIFY2(saved.contains("\"tarnwick.audio_input_device_id\""), saved.constData());
        QVERIFY(saved.contains("\"tarnwick.luanti_host\":\"jeu.example\""));
    }

    void savedValuesComeBack()
    {
        PageFixture page(m_backend->baseUrl(), m_voice);
        {
            // An earlier run's save, through the real store (token and password to the keyring).
            LocalSettings earlier(page.dir.filePath(QStringLiteral("settings.json")),
                                  std::make_shared<KeychainCredentialStore>(QStringLiteral("Tarnwick Dudevod tests")));
            QCoro::waitFor([&]() -> QCoro::Task<> {
                co_await earlier.writeText(QStringLiteral("token"), QStringLiteral("jeton-restauré"));
                co_await earlier.writeText(QStringLiteral("player_name"), QStringLiteral("bob"));
                co_await earlier.writeText(QStringLiteral("luanti_password"), QStringLiteral(" mot de passe "));
                co_await earlier.writeText(QStringLiteral("luanti_host"), QString());
                co_await earlier.writeText(QStringLiteral("luanti_port"), QStringLiteral("abc"));
                co_await earlier.writeFlag(QStringLiteral("auto_connect_voice"), false);
                co_await earlier.writeText(QStringLiteral("audio_input_device_id"), QStringLiteral("débranché"));
            }());
        }
        LauncherHomePageState &s = *page.state;
        QVector<std::optional<QString>> selectionsSeen;
        connect(&s, &LauncherHomePageState::changed, this, [&] { selectionsSeen << s.selectedInputDeviceId(); });
        restore(page);
        QCOMPARE(s.tokenField()->text(), QStringLiteral("jeton-restauré"));
        QCOMPARE(s.playerNameField()->text(), QStringLiteral("bob"));
        QCOMPARE(s.passwordField()->text(), QStringLiteral(" mot de passe "));
        QCOMPARE(s.hostField()->text(), QString()); // saved empty: the default is not used
        QCOMPARE(s.portField()->text(), QStringLiteral("abc"));
        QVERIFY(!s.autoConnectVoice());
        // The saved device was restored as is, then replaced by the enumeration's first input.
        QVERIFY(selectionsSeen.contains(std::optional<QString>(QStringLiteral("débranché"))));
        QCOMPARE(s.selectedInputDeviceId(), std::optional<QString>(s.inputDevices().first().deviceId));
        // Not restored.
        QCOMPARE(s.luantiHost(), QStringLiteral("jeu.example"));
        QCOMPARE(s.luantiPort(), 30001);
        QCOMPARE(s.eventName(), QStringLiteral("—"));
    }

    void corruptFileEndsTheRestoreQuietly_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not JSON") << QByteArray("{\"tarnwick.player_name\": ");
        QTest::newRow("not UTF-8") << QByteArray("{\"tarnwick.player_name\":\"\xff\xfe\"}");
        QTest::newRow("wrong type") << QByteArray("{\"tarnwick.luanti_port\":30001}");
    }

    void corruptFileEndsTheRestoreQuietly()
    {
        QFETCH(QByteArray, content);
        PageFixture page(m_backend->baseUrl(), m_voice);
        writeFile(page.dir.filePath(QStringLiteral("settings.json")), content);
        restore(page);
        QTest::qWait(300);
        LauncherHomePageState &s = *page.state;
        QCOMPARE(s.statusMessage(), QStringLiteral("Prêt."));
        QCOMPARE(s.tokenField()->text(), QString());
        QVERIFY(s.inputDevices().isEmpty()); // no enumeration
        QVERIFY(s.autoConnectVoice());
        QFile file(page.dir.filePath(QStringLiteral("settings.json")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), content); // left untouched
    }
};

QTEST_MAIN(RestoreTest)
#include "tst_restore.moc"
