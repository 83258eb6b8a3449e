// Settings without any credential store: this test runs with a session bus address that
// leads nowhere (see CMakeLists.txt), so QtKeychain finds no Secret Service at all.

#include "support/page_state_access.h"
#include "settings/keychain_credential_store.h"
#include "settings/local_settings.h"
#include "settings_fixture.h"
#include "page/launcher_home_page_state.h"

#include <QTemporaryDir>
#include <QTest>

using namespace twc;
using namespace twc::test;
namespace keys = twc::settings_keys;


class SettingsNoKeyringTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    QString filePath() const { return m_dir->filePath(QStringLiteral("Tarnwick/settings.json")); }
    std::shared_ptr<LocalSettings> makeSettings()
    {
        return std::make_shared<LocalSettings>(filePath(), std::make_shared<KeychainCredentialStore>(uniqueService()));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(qgetenv("DBUS_SESSION_BUS_ADDRESS").contains("nonexistent"),
                 "must run with DBUS_SESSION_BUS_ADDRESS pointing nowhere");
    }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    void storeCallsFail()
    {
        KeychainCredentialStore store(uniqueService());
        const auto read = finish(store.read(keys::token));
        QVERIFY(read.failed);
        QVERIFY(!read.failure.isEmpty());
        const auto write = finish(store.write(keys::token, QStringLiteral("t")));
        QVERIFY(write.failed);
    }

    void saveGoesOnWithoutTheSecrets()
    {
        PageDependencies deps;
        deps.settings = makeSettings();
        LauncherHomePageState state(deps);
        state.session()->tokenField()->setText(QStringLiteral("tok-SECRET"));
        state.game()->playerNameField()->setText(QStringLiteral("ana"));
        state.game()->passwordField()->setText(QStringLiteral("pw-SECRET"));
        state.game()->portField()->setText(QStringLiteral("30001"));

        DebugCapture console;
        const auto saved = finish(twc::PageStateTestAccess::save(state));
        QVERIFY2(!saved.failed, qPrintable(saved.failure));
        const QByteArray file = readBytes(filePath());
        QCOMPARE(file, QByteArray(R"({"tarnwick.player_name":"ana","tarnwick.luanti_path":"","tarnwick.auto_connect_voice":true,)"
                                  R"("tarnwick.luanti_host":"","tarnwick.luanti_port":"30001"})"));
        // One line for each secret that could not be kept, neither of them showing it.
        QCOMPARE(console.lines.size(), 2);
        QVERIFY(!console.all().contains(QStringLiteral("SECRET")));
        // The user is told once, not only the console.
        const QString unavailable = QStringLiteral(
            "Trousseau du système indisponible : le token et le mot de passe ne seront pas mémorisés.");
        QCOMPARE(state.statusMessage(), unavailable);
        state.session()->tokenField()->setText(QStringLiteral("tok-SECRET-2"));
        twc::PageStateTestAccess::setStatus(state, QStringLiteral("Connexion préparée."));
        QVERIFY(!finish(twc::PageStateTestAccess::save(state)).failed);
        QCOMPARE(state.statusMessage(), QStringLiteral("Connexion préparée."));
    }

    void leftoverStaysWhenTheStoreCannotBeRead_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("token") << keys::token;
        QTest::newRow("password") << keys::luantiPassword;
    }

    void leftoverStaysWhenTheStoreCannotBeRead()
    {
        QFETCH(QString, key);
        const QByteArray before = QStringLiteral(R"({"tarnwick.%1":"old","x":1})").arg(key).toUtf8();
        QVERIFY(writeBytes(filePath(), before));
        auto settings = makeSettings();

        // Counts as absent, and nothing is moved.
        QCOMPARE(shown(finish(settings->readText(key))), QStringLiteral("<absent>"));
        QCOMPARE(readBytes(filePath()), before);
        // A new value has nowhere to go: the leftover stays, the new value never lands in the file.
        QVERIFY(!finish(settings->writeText(key, QStringLiteral("brand-new"))).failed);
        QCOMPARE(readBytes(filePath()), before);
    }
};

QTEST_GUILESS_MAIN(SettingsNoKeyringTest)
#include "tst_settings_no_keyring.moc"
