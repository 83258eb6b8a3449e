// Saving the page state: every field to its key, through the real settings file and the
// real Secret Service.

#include "support/page_state_access.h"
#include "settings/keychain_credential_store.h"
#include "settings/local_settings.h"
#include "settings_fixture.h"
#include "page/launcher_home_page_state.h"

#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <chrono>

using namespace twc;
using namespace twc::test;
using Json = nlohmann::ordered_json;
namespace keys = twc::settings_keys;

using Access = twc::PageStateTestAccess;

namespace {

struct Fields {
    QString token, playerName, password, path;
    bool autoConnect = true;
    QString host, port;
    std::optional<QString> input, output;
};

void fill(LauncherHomePageState &state, const Fields &f)
{
    state.session()->tokenField()->setText(f.token);
    state.game()->playerNameField()->setText(f.playerName);
    state.game()->passwordField()->setText(f.password);
    state.game()->luantiPathField()->setText(f.path);
    state.game()->hostField()->setText(f.host);
    state.game()->portField()->setText(f.port);
    Access::setAutoConnectVoice(state, f.autoConnect);
    Access::setSelectedDevices(state, f.input, f.output);
}

// The real store, whose first write is held back: the order in which two writes finish is a
// race in the Secret Service, and this makes the unlucky order happen every time.
class SlowFirstWriteStore : public CredentialStore {
public:
    explicit SlowFirstWriteStore(std::shared_ptr<CredentialStore> real) : m_real(std::move(real)) {}
    QCoro::Task<std::optional<QString>> read(QString key) override { return m_real->read(std::move(key)); }
    QCoro::Task<void> write(QString key, QString secret) override
    {
        if (m_writes++ == 0) {
            QTimer delay;
            delay.setSingleShot(true);
            delay.start(std::chrono::milliseconds(300));
            co_await delay;
        }
        co_await m_real->write(std::move(key), std::move(secret));
    }

private:
    std::shared_ptr<CredentialStore> m_real;
    int m_writes = 0;
};

} // namespace

Q_DECLARE_METATYPE(Fields)

class SaveLocalConfigTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_service;
    std::unique_ptr<LauncherHomePageState> m_state;

    QString filePath() const { return m_dir->filePath(QStringLiteral("Tarnwick/Tarnwick Dudevod/settings.json")); }
    QString stored(const QString &key) const { return shown(secretToolLookup(m_service, key)); }

    // A fresh page state over the same file and store, as after a restart.
    std::unique_ptr<LauncherHomePageState> makeState(bool slowFirstWrite = false)
    {
        std::shared_ptr<CredentialStore> store = std::make_shared<KeychainCredentialStore>(m_service);
        if (slowFirstWrite)
            store = std::make_shared<SlowFirstWriteStore>(std::move(store));
        PageDependencies deps;
        deps.settings = std::make_shared<LocalSettings>(filePath(), std::move(store));
        deps.defaultLuantiHost = QStringLiteral("tarnwick.example");
        return std::make_unique<LauncherHomePageState>(std::move(deps));
    }

    Outcome<void> save() { return finish(Access::save(*m_state)); }

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_service = uniqueService();
        m_state = makeState();
    }

    void cleanup() { m_state.reset(); }

    void savesEveryField_data()
    {
        QTest::addColumn<Fields>("fields");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("password");

        QTest::newRow("typical")
            << Fields{"tok-SECRET-1", "ana", "pw-SECRET-2", "/opt/luanti/bin/luanti", true, "play.example", "30001", "mic-1", "spk-2"}
            << QByteArray(R"({"tarnwick.player_name":"ana","tarnwick.luanti_path":"/opt/luanti/bin/luanti","tarnwick.auto_connect_voice":true,)"
                          R"("tarnwick.luanti_host":"play.example","tarnwick.luanti_port":"30001","tarnwick.audio_input_device_id":"mic-1",)"
                          R"("tarnwick.audio_output_device_id":"spk-2"})")
            << "tok-SECRET-1" << "pw-SECRET-2";
        QTest::newRow("white space: trimmed except the password and device ids")
            << Fields{"  tok-SECRET-1 \t", " ana ", "  pw SECRET 2  ", " /opt/l ", false, " h ", " 30001 ", " mic ", std::nullopt}
            << QByteArray(R"({"tarnwick.player_name":"ana","tarnwick.luanti_path":"/opt/l","tarnwick.auto_connect_voice":false,)"
                          R"("tarnwick.luanti_host":"h","tarnwick.luanti_port":"30001","tarnwick.audio_input_device_id":" mic "})")
            << "tok-SECRET-1" << "  pw SECRET 2  ";
        QTest::newRow("empty fields are saved empty")
            << Fields{"", "", "", "", true, "", "", std::nullopt, std::nullopt}
            << QByteArray(R"({"tarnwick.player_name":"","tarnwick.luanti_path":"","tarnwick.auto_connect_voice":true,)"
                          R"("tarnwick.luanti_host":"","tarnwick.luanti_port":""})")
            << "" << "";
        QTest::newRow("a port of letters stays text")
            << Fields{"tok-SECRET-3", "ana", "p-SECRET", "", true, "h", "abc", std::nullopt, "spk"}
            << QByteArray(R"({"tarnwick.player_name":"ana","tarnwick.luanti_path":"","tarnwick.auto_connect_voice":true,)"
                          R"("tarnwick.luanti_host":"h","tarnwick.luanti_port":"abc","tarnwick.audio_output_device_id":"spk"})")
            << "tok-SECRET-3" << "p-SECRET";
        QTest::newRow("non-ASCII written as is")
            << Fields{"jeton-é-SECRET", "Zoé ☕", "mot-de-passe-é", "/home/zoé/luanti", true, "hôte.fr", "30001", std::nullopt, std::nullopt}
            << QByteArray(R"({"tarnwick.player_name":"Zoé ☕","tarnwick.luanti_path":"/home/zoé/luanti","tarnwick.auto_connect_voice":true,)"
                          R"("tarnwick.luanti_host":"hôte.fr","tarnwick.luanti_port":"30001"})")
            << "jeton-é-SECRET" << "mot-de-passe-é";
    }

    void savesEveryField()
    {
        QFETCH(Fields, fields);
        QFETCH(QByteArray, file);
        QFETCH(QString, token);
        QFETCH(QString, password);

        fill(*m_state, fields);
        const int rebuildsBefore = m_state->rebuildCount();
        const auto saved = save();
        QVERIFY2(!saved.failed, qPrintable(saved.failure));
        QCoreApplication::processEvents();
        QCOMPARE(m_state->rebuildCount(), rebuildsBefore); // saving shows nothing

        QCOMPARE(readBytes(filePath()), file);
        QCOMPARE(stored(keys::token), token);
        QCOMPARE(stored(keys::luantiPassword), password);

        // Read back by a new run, as the start-up restore does.
        auto settings = makeState()->dependencies().settings;
        QCOMPARE(shown(finish(settings->readText(keys::token))), token);
        QCOMPARE(shown(finish(settings->readText(keys::luantiPassword))), password);
        QCOMPARE(shown(finish(settings->readText(keys::luantiPort))), fields.port.trimmed());
        QCOMPARE(shown(finish(settings->readFlag(keys::autoConnectVoice))),
                 fields.autoConnect ? QStringLiteral("true") : QStringLiteral("false"));
    }

    void unsetDeviceKeepsTheSavedId()
    {
        fill(*m_state, Fields{"tok-T", "ana", "pw-P", "", true, "h", "1", "mic-1", "spk-1"});
        QVERIFY(!save().failed);
        Access::setSelectedDevices(*m_state, std::nullopt, QStringLiteral("spk-2"));
        QVERIFY(!save().failed);
        const Json file = readJson(filePath());
        QCOMPARE(file.value(member("audio_input_device_id"), ""), std::string("mic-1"));
        QCOMPARE(file.value(member("audio_output_device_id"), ""), std::string("spk-2"));
    }

    void foreignMembersSurviveManySaves()
    {
        const QByteArray foreign(R"({"other.app":{"window":[10,20,800.5,600]},"another.tool.x":"y","z":null)");
        QVERIFY(writeBytes(filePath(), foreign + "}"));
        for (int i = 0; i < 25; ++i) {
            fill(*m_state, Fields{"tok-T", QStringLiteral("ana%1").arg(i), "pw-P", "", i % 2 == 0, "h", QString::number(i),
                                  std::nullopt, std::nullopt});
            QVERIFY(!save().failed);
        }
        QCOMPARE(readBytes(filePath()),
                 foreign + R"(,"tarnwick.player_name":"ana24","tarnwick.luanti_path":"","tarnwick.auto_connect_voice":true,)"
                           R"("tarnwick.luanti_host":"h","tarnwick.luanti_port":"24"})");
    }

    void arrayFileIsReplacedByAnObject()
    {
        QVERIFY(writeBytes(filePath(), QByteArray("[]")));
        fill(*m_state, Fields{"tok-T", "ana", "pw-P", "", true, "h", "1", std::nullopt, std::nullopt});
        QVERIFY(!save().failed);
        const Json file = readJson(filePath());
        QVERIFY(file.is_object());
        QCOMPARE(file.value(member("player_name"), ""), std::string("ana"));
    }

    void saveMovesAwayALeftoverSecret()
    {
        QVERIFY(writeBytes(filePath(), QByteArray(R"({"tarnwick.token":"tok-OLD","tarnwick.luanti_password":"pw-OLD"})")));
        fill(*m_state, Fields{"tok-NEW", "ana", "pw-NEW", "", true, "h", "1", std::nullopt, std::nullopt});
        QVERIFY(!save().failed);
        const QByteArray file = readBytes(filePath());
        QVERIFY2(!file.contains("OLD") && !file.contains("NEW") && !file.contains("tarnwick.token"), file.constData());
        QCOMPARE(stored(keys::token), QStringLiteral("tok-NEW"));
        QCOMPARE(stored(keys::luantiPassword), QStringLiteral("pw-NEW"));
    }

    void valuesAreTakenWhenTheSaveBegins()
    {
        QVERIFY(!finish(m_state->dependencies().settings->obtain()).failed);
        fill(*m_state, Fields{"tok-A", "ana", "pw-A", "", true, "h", "1", std::nullopt, std::nullopt});
        QCoro::Task<> running = Access::save(*m_state);
        QVERIFY(!running.isReady()); // waiting for the credential store with the token

        // Changed while the save runs: this save keeps what it took, the next one takes the rest.
        fill(*m_state, Fields{"tok-B", "bob", "pw-B", "", false, "h2", "2", "mic", std::nullopt});
        QVERIFY(!finish(std::move(running)).failed);
        QCOMPARE(stored(keys::token), QStringLiteral("tok-A"));
        QCOMPARE(stored(keys::luantiPassword), QStringLiteral("pw-A"));
        QCOMPARE(readBytes(filePath()),
                 QByteArray(R"({"tarnwick.player_name":"ana","tarnwick.luanti_path":"","tarnwick.auto_connect_voice":true,)"
                            R"("tarnwick.luanti_host":"h","tarnwick.luanti_port":"1"})"));
        QVERIFY(!save().failed);
        QCOMPARE(stored(keys::token), QStringLiteral("tok-B"));
        QCOMPARE(stored(keys::luantiPassword), QStringLiteral("pw-B"));
        QCOMPARE(readBytes(filePath()),
                 QByteArray(R"({"tarnwick.player_name":"bob","tarnwick.luanti_path":"","tarnwick.auto_connect_voice":false,)"
                            R"("tarnwick.luanti_host":"h2","tarnwick.luanti_port":"2","tarnwick.audio_input_device_id":"mic"})"));
    }

    // One save writes the file once, and the credential store only for a secret that changed.
    void oneSaveWritesOnceAndOnlyChangedSecrets()
    {
        const std::shared_ptr<LocalSettings> settings = m_state->dependencies().settings;
        fill(*m_state, Fields{"tok-1", "ana", "pw-1", "", true, "h", "1", "mic", "spk"});
        QVERIFY(!save().failed);
        QCOMPARE(settings->fileWrites(), 1);
        QCOMPARE(settings->storeWrites(), 2);

        QVERIFY(!save().failed); // nothing changed: nothing written
        QCOMPARE(settings->fileWrites(), 1);
        QCOMPARE(settings->storeWrites(), 2);

        fill(*m_state, Fields{"tok-1", "ana", "pw-2", "", true, "h", "1", "mic", "spk-2"});
        QVERIFY(!save().failed);
        QCOMPARE(settings->fileWrites(), 2);
        QCOMPARE(settings->storeWrites(), 3); // the password only
        QCOMPARE(stored(keys::luantiPassword), QStringLiteral("pw-2"));
    }

    // The first save's secret is the slower to reach the store.
    void twoQuickSavesLeaveTheLaterValues()
    {
        m_state = makeState(true);
        fill(*m_state, Fields{"tok-A", "ana", "pw-A", "/a", true, "ha", "1", "mic-a", "spk-a"});
        QCoro::Task<> first = Access::save(*m_state);
        fill(*m_state, Fields{"tok-B", "bob", "pw-B", "/b", false, "hb", "2", "mic-b", "spk-b"});
        QCoro::Task<> second = Access::save(*m_state);
        QVERIFY(!first.isReady() && !second.isReady());
        QVERIFY(!finish(std::move(first)).failed);
        QVERIFY(!finish(std::move(second)).failed);

        QCOMPARE(stored(keys::token), QStringLiteral("tok-B"));
        QCOMPARE(stored(keys::luantiPassword), QStringLiteral("pw-B"));
        QCOMPARE(readBytes(filePath()),
                 QByteArray(R"({"tarnwick.player_name":"bob","tarnwick.luanti_path":"/b","tarnwick.auto_connect_voice":false,)"
                            R"("tarnwick.luanti_host":"hb","tarnwick.luanti_port":"2","tarnwick.audio_input_device_id":"mic-b",)"
                            R"("tarnwick.audio_output_device_id":"spk-b"})"));
    }

    void unreadableFileFailsEverySave_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("invalid UTF-8") << QByteArray("{\"tarnwick.player_name\":\"Zo\xe9\"}");
        QTest::newRow("invalid JSON") << QByteArray(R"({"tarnwick.player_name":"ana",})");
    }

    void unreadableFileFailsEverySave()
    {
        QFETCH(QByteArray, content);
        QVERIFY(writeBytes(filePath(), content));
        fill(*m_state, Fields{"tok-X", "bob", "pw-X", "", true, "h", "1", std::nullopt, std::nullopt});
        for (int attempt = 0; attempt < 3; ++attempt) {
            const auto saved = save();
            QVERIFY(saved.failed);
            QVERIFY2(saved.failure.contains(filePath()), qPrintable(saved.failure));
        }
        // Nothing was written anywhere.
        QCOMPARE(readBytes(filePath()), content);
        QCOMPARE(stored(keys::token), QStringLiteral("<absent>"));

        // Once the file is repaired, the next save reads it again and goes through.
        QVERIFY(writeBytes(filePath(), QByteArray(R"({"keep":1})")));
        QVERIFY(!save().failed);
        QCOMPARE(readJson(filePath()).value("keep", 0), 1);
        QCOMPARE(stored(keys::token), QStringLiteral("tok-X"));
    }

    void unwritableFileDoesNotStopTheSave()
    {
        QVERIFY(writeBytes(m_dir->filePath(QStringLiteral("Tarnwick")), QByteArray("a file, not a folder")));
        DebugCapture console;
        fill(*m_state, Fields{"tok-W", "ana", "pw-W", "", true, "h", "1", "mic", std::nullopt});
        const auto saved = save();
        QVERIFY2(!saved.failed, qPrintable(saved.failure));
        // One write of the whole file, one line naming it; the secrets went on to the store.
        QCOMPARE(console.lines.size(), 1);
        for (const QString &line : console.lines)
            QVERIFY2(line.contains(filePath()), qPrintable(line));
        QCOMPARE(stored(keys::token), QStringLiteral("tok-W"));
        QCOMPARE(stored(keys::luantiPassword), QStringLiteral("pw-W"));
    }
};

QTEST_GUILESS_MAIN(SaveLocalConfigTest)
#include "tst_save_local_config.moc"
