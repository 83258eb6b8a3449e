// The settings store on real files in a temporary folder and the real Secret Service
// (gnome-keyring in the private session of scripts/test-session.sh).

#include "settings/keychain_credential_store.h"
#include "settings/local_settings.h"
#include "settings_fixture.h"

#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace twc;
using namespace twc::test;
using Json = nlohmann::ordered_json;
namespace keys = twc::settings_keys;

namespace {

// Passes reads through to the real store and refuses every write: a store that answers
// but cannot be written, which the real one does not do on demand.
class RefusingWrites : public CredentialStore {
public:
    explicit RefusingWrites(std::shared_ptr<CredentialStore> real) : m_real(std::move(real)) {}
    QCoro::Task<std::optional<QString>> read(QString key) override { return m_real->read(key); }
    QCoro::Task<void> write(QString, QString) override
    {
        throw Failure(QStringLiteral("writes refused"));
        co_return;
    }

private:
    std::shared_ptr<CredentialStore> m_real;
};

} // namespace

class LocalSettingsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_service;
    std::shared_ptr<KeychainCredentialStore> m_store;

    QString filePath() const { return m_dir->filePath(QStringLiteral("cfg/Tarnwick/Tarnwick Dudevod/settings.json")); }
    std::unique_ptr<LocalSettings> makeSettings(std::shared_ptr<CredentialStore> store = {})
    {
        return std::make_unique<LocalSettings>(filePath(), store ? store : m_store);
    }

private Q_SLOTS:
    void initTestCase()
    {
        KeychainCredentialStore probe(uniqueService());
        const auto written = finish(probe.write(QStringLiteral("probe"), QStringLiteral("x")));
        const auto read = finish(probe.read(QStringLiteral("probe")));
        QVERIFY2(!written.failed && read.value && *read.value == QStringLiteral("x"),
                 qPrintable(QStringLiteral("no usable Secret Service (run inside scripts/test-session.sh): %1")
                                .arg(written.failure + read.failure)));
    }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_service = uniqueService();
        m_store = std::make_shared<KeychainCredentialStore>(m_service);
    }

    void readsEveryFileForm_data()
    {
        QTest::addColumn<bool>("present");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<QString>("playerName"); // empty: absent
        QTest::addColumn<QString>("because"); // what an unreadable file's failure says

        QTest::newRow("missing file") << false << QByteArray() << true << "" << "";
        QTest::newRow("empty file") << true << QByteArray() << true << "" << "";
        QTest::newRow("blank file") << true << QByteArray(" \n\t") << true << "" << "";
        QTest::newRow("array") << true << QByteArray("[]") << true << "" << "";
        QTest::newRow("string") << true << QByteArray("\"tarnwick.player_name\"") << true << "" << "";
        QTest::newRow("number") << true << QByteArray("42") << true << "" << "";
        QTest::newRow("null") << true << QByteArray("null") << true << "" << "";
        QTest::newRow("object") << true << QByteArray(R"({"tarnwick.player_name":"ana"})") << true << "ana" << "";
        QTest::newRow("object with BOM") << true << QByteArray("\xEF\xBB\xBF{\"tarnwick.player_name\":\"ana\"}") << true << "ana" << "";
        QTest::newRow("non-ASCII") << true << QByteArray(R"({"tarnwick.player_name":"Zoé ☕"})") << true << "Zoé ☕" << "";
        QTest::newRow("escaped") << true << QByteArray("{\"tarnwick.player_name\":\"Zo\\u00e9\"}") << true << "Zoé" << "";
        QTest::newRow("invalid UTF-8 in a string") << true << QByteArray("{\"tarnwick.player_name\":\"\xff\"}") << false << "" << "UTF-8";
        QTest::newRow("Latin-1 text") << true << QByteArray("{\"tarnwick.player_name\":\"Zo\xe9\"}") << false << "" << "UTF-8";
        QTest::newRow("truncated JSON") << true << QByteArray("{\"tarnwick.player_name\":\"an") << false << "" << "JSON invalide";
        QTest::newRow("trailing garbage") << true << QByteArray(R"({} x)") << false << "" << "JSON invalide";
        QTest::newRow("number beyond a double") << true << QByteArray(R"({"tarnwick.player_name":"ana","x":1e999})") << false << "" << "nombre hors limites";
        QTest::newRow("single quotes") << true << QByteArray("{'tarnwick.player_name':'ana'}") << false << "" << "JSON invalide";
    }

    void readsEveryFileForm()
    {
        QFETCH(bool, present);
        QFETCH(QByteArray, content);
        QFETCH(bool, readable);
        QFETCH(QString, playerName);
        QFETCH(QString, because);
        if (present)
            QVERIFY(writeBytes(filePath(), content));

        auto settings = makeSettings();
        const auto name = finish(settings->readText(keys::playerName));
        QCOMPARE(name.failed, !readable);
        if (!readable) {
            QVERIFY(!settings->isObtained());
            QVERIFY(name.failure.contains(filePath()));
            QVERIFY2(name.failure.contains(because), qPrintable(name.failure));
            // Every use fails again, and nothing is written over the file.
            const auto write = finish(settings->writeText(keys::luantiHost, QStringLiteral("h")));
            QVERIFY(write.failed);
            QCOMPARE(readBytes(filePath()), content);
            return;
        }
        QCOMPARE(shown(name), playerName.isEmpty() ? QStringLiteral("<absent>") : playerName);

        // The next write leaves one object: what was read, plus the new member.
        QVERIFY(!finish(settings->writeText(keys::luantiHost, QStringLiteral("h"))).failed);
        Json expected = Json::object();
        if (!playerName.isEmpty())
            expected[member("player_name")] = playerName.toStdString();
        expected[member("luanti_host")] = "h";
        QCOMPARE(readJson(filePath()).dump(), expected.dump());
    }

    void parseErrorsQuoteNoContent()
    {
        QVERIFY(writeBytes(filePath(), QByteArray(R"({"tarnwick.token":"tok-LEAK-1" oops})")));
        auto settings = makeSettings();
        const auto obtained = finish(settings->obtain());
        QVERIFY(obtained.failed);
        QVERIFY2(!obtained.failure.contains(QStringLiteral("LEAK")), qPrintable(obtained.failure));
        QVERIFY2(!obtained.failure.contains(QStringLiteral("oops")), qPrintable(obtained.failure));
    }

    void failedReadIsTriedAgain()
    {
        QVERIFY(writeBytes(filePath(), QByteArray("{")));
        auto settings = makeSettings();
        QVERIFY(finish(settings->obtain()).failed);
        QVERIFY(finish(settings->readText(keys::playerName)).failed);

        QVERIFY(writeBytes(filePath(), QByteArray(R"({"tarnwick.player_name":"ana"})")));
        const auto name = finish(settings->readText(keys::playerName));
        QVERIFY2(!name.failed, qPrintable(name.failure));
        QCOMPARE(shown(name), QStringLiteral("ana"));
        QVERIFY(settings->isObtained());
    }

    void fileIsReadOncePerRun()
    {
        QVERIFY(writeBytes(filePath(), QByteArray(R"({"tarnwick.player_name":"ana","other":1})")));
        auto settings = makeSettings();
        QVERIFY(!finish(settings->obtain()).failed);

        // Someone else changes the file: not seen, and overwritten by the next write.
        QVERIFY(writeBytes(filePath(), QByteArray(R"({"tarnwick.player_name":"bob","intruder":2})")));
        QCOMPARE(shown(finish(settings->readText(keys::playerName))), QStringLiteral("ana"));
        QVERIFY(!finish(settings->writeFlag(keys::autoConnectVoice, false)).failed);
        QCOMPARE(readBytes(filePath()),
                 QByteArray(R"({"tarnwick.player_name":"ana","other":1,"tarnwick.auto_connect_voice":false})"));
    }

    // A FIFO stands for a slow file: the read blocks until the test writes into it, so both
    // first users are waiting on the same read. A second read would block in open() for
    // good, which the non-blocking probe at the end sees.
    void concurrentFirstUsersShareOneRead()
    {
        QVERIFY(QDir().mkpath(QFileInfo(filePath()).absolutePath()));
        const QByteArray fifo = QFile::encodeName(filePath());
        QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);

        auto settings = makeSettings();
        QCoro::Task<std::optional<QString>> first = settings->readText(keys::playerName);
        QCoro::Task<std::optional<bool>> second = settings->readFlag(keys::autoConnectVoice);
        QVERIFY(!first.isReady());
        QVERIFY(!second.isReady());
        QVERIFY(!settings->isObtained());

        const int writer = ::open(fifo.constData(), O_WRONLY); // waits for the one reader
        QVERIFY(writer >= 0);
        const QByteArray content(R"({"tarnwick.player_name":"ana","tarnwick.auto_connect_voice":false})");
        QCOMPARE(::write(writer, content.constData(), size_t(content.size())), ssize_t(content.size()));
        ::close(writer);

        const auto name = finish(std::move(first));
        const auto flag = finish(std::move(second));
        QVERIFY2(!name.failed && !flag.failed, qPrintable(name.failure + flag.failure));
        QCOMPARE(shown(name), QStringLiteral("ana"));
        QCOMPARE(shown(flag), QStringLiteral("false"));

        const int straggler = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK);
        if (straggler >= 0) {
            // Release the extra reader before failing.
            ::write(straggler, "{}", 2);
            ::close(straggler);
        }
        QVERIFY2(straggler < 0, "a second read of the file was started");
    }

    void keepsOrderAndForeignMembers()
    {
        const QByteArray original(
            R"({"other.z":1,"tarnwick.luanti_host":"h","unprefixed":{"a":[1,2.5,"x",null]},"Tarnwick.token":"not ours","tarnwick.":"odd"})");
        QVERIFY(writeBytes(filePath(), original));
        auto settings = makeSettings();
        QVERIFY(!finish(settings->writeText(keys::luantiPort, QStringLiteral("30001"))).failed);
        QVERIFY(!finish(settings->writeText(keys::luantiHost, QStringLiteral("hôte ☕"))).failed);
        QVERIFY(!finish(settings->writeFlag(keys::autoConnectVoice, true)).failed);
        // Compact, order kept, new keys appended, non-ASCII written as is.
        QCOMPARE(readBytes(filePath()),
                 QByteArray(R"({"other.z":1,"tarnwick.luanti_host":"hôte ☕","unprefixed":{"a":[1,2.5,"x",null]},"Tarnwick.token":"not ours","tarnwick.":"odd","tarnwick.luanti_port":"30001","tarnwick.auto_connect_voice":true})"));
        // A member without our prefix is not a setting.
        QCOMPARE(shown(finish(settings->readText(QStringLiteral("z")))), QStringLiteral("<absent>"));
    }

    void createsMissingFoldersAndKeepsTheFilePrivate()
    {
        auto settings = makeSettings();
        QVERIFY(!QFileInfo::exists(QFileInfo(filePath()).absolutePath()));
        QVERIFY(!finish(settings->writeText(keys::playerName, QStringLiteral("ana"))).failed);
        QCOMPARE(readJson(filePath()).dump(), std::string(R"({"tarnwick.player_name":"ana"})"));

        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(filePath()).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, mode_t(0600));

        // A file made readable by others before is narrowed again on the next write.
        QVERIFY(QFile::setPermissions(filePath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                      | QFileDevice::ReadGroup | QFileDevice::ReadOther));
        QVERIFY(!finish(settings->writeText(keys::playerName, QStringLiteral("bob"))).failed);
        QCOMPARE(::stat(QFile::encodeName(filePath()).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, mode_t(0600));
    }

    void wrongTypeFailsItsRead_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("asFlag");
        QTest::newRow("number under a text key") << keys::luantiPort << false;
        QTest::newRow("text under the flag") << keys::autoConnectVoice << true;
        QTest::newRow("null under a text key") << keys::playerName << false;
        QTest::newRow("object under a text key") << keys::luantiHost << false;
        QTest::newRow("a text read as a flag") << keys::luantiPath << true;
        QTest::newRow("the flag read as a text") << QStringLiteral("flag") << false;
        QTest::newRow("a secret read as a flag") << keys::token << true;
    }

    void wrongTypeFailsItsRead()
    {
        QFETCH(QString, key);
        QFETCH(bool, asFlag);
        QVERIFY(writeBytes(filePath(), QByteArray(
            R"({"tarnwick.luanti_port":30001,"tarnwick.auto_connect_voice":"true","tarnwick.player_name":null,)"
            R"("tarnwick.luanti_host":{},"tarnwick.luanti_path":"/opt/luanti","tarnwick.flag":false,"tarnwick.token":"tok-T"})")));
        auto settings = makeSettings();
        const bool failed = asFlag ? finish(settings->readFlag(key)).failed : finish(settings->readText(key)).failed;
        QVERIFY(failed);
        // Only that read fails: the store stays usable.
        QCOMPARE(shown(finish(settings->readText(keys::luantiPath))), QStringLiteral("/opt/luanti"));
        QCOMPARE(shown(finish(settings->readFlag(QStringLiteral("flag")))), QStringLiteral("false"));
    }

    void unwritableFileOnlyReachesTheConsole()
    {
        // A plain file where the folder should be: the folder cannot be made.
        QVERIFY(writeBytes(m_dir->filePath(QStringLiteral("cfg")), QByteArray("not a folder")));
        DebugCapture console;
        auto settings = makeSettings();
        const auto write = finish(settings->writeText(keys::playerName, QStringLiteral("ana")));
        QVERIFY2(!write.failed, qPrintable(write.failure));
        QCOMPARE(console.lines.size(), 1);
        QVERIFY2(console.lines.first().contains(filePath()), qPrintable(console.all()));
        // The copy keeps the value for the rest of the run.
        QCOMPARE(shown(finish(settings->readText(keys::playerName))), QStringLiteral("ana"));
    }

    void secretsGoToTheStoreOnly_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("secret");
        QTest::newRow("token") << keys::token << "tok-SECRET-1";
        QTest::newRow("password kept as typed") << keys::luantiPassword << "  pw SECRET 2 ";
        QTest::newRow("non-ASCII password") << keys::luantiPassword << "mot-de-passe-é☕";
        QTest::newRow("empty token") << keys::token << "";
    }

    void secretsGoToTheStoreOnly()
    {
        QFETCH(QString, key);
        QFETCH(QString, secret);
        auto settings = makeSettings();
        QVERIFY(!finish(settings->writeText(keys::playerName, QStringLiteral("ana"))).failed);
        QVERIFY(!finish(settings->writeText(key, secret)).failed);

        // The entry form: server=<service>, user=<key>.
        QCOMPARE(shown(secretToolLookup(m_service, key)), secret);
        QCOMPARE(readBytes(filePath()), QByteArray(R"({"tarnwick.player_name":"ana"})"));
        const auto again = finish(makeSettings()->readText(key));
        QVERIFY2(!again.failed, qPrintable(again.failure));
        QCOMPARE(shown(again), secret);
    }

    void leftoverSecretMovesToTheStore_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("token") << keys::token;
        QTest::newRow("password") << keys::luantiPassword;
    }

    void leftoverSecretMovesToTheStore()
    {
        QFETCH(QString, key);
        const QByteArray before = QStringLiteral(R"({"a":1,"tarnwick.%1":" old SECRET ","tarnwick.player_name":"ana"})")
                                      .arg(key).toUtf8();
        QVERIFY(writeBytes(filePath(), before));
        auto settings = makeSettings();
        const auto read = finish(settings->readText(key));
        QVERIFY2(!read.failed, qPrintable(read.failure));
        QCOMPARE(shown(read), QStringLiteral(" old SECRET "));
        QCOMPARE(shown(secretToolLookup(m_service, key)), QStringLiteral(" old SECRET "));
        QCOMPARE(readBytes(filePath()), QByteArray(R"({"a":1,"tarnwick.player_name":"ana"})"));
    }

    void storeWinsOverALeftover()
    {
        QVERIFY(!finish(m_store->write(keys::token, QStringLiteral("tok-NEW"))).failed);
        QVERIFY(writeBytes(filePath(), QByteArray(R"({"tarnwick.token":"tok-OLD","b":2})")));
        auto settings = makeSettings();
        QCOMPARE(shown(finish(settings->readText(keys::token))), QStringLiteral("tok-NEW"));
        QCOMPARE(shown(secretToolLookup(m_service, keys::token)), QStringLiteral("tok-NEW"));
        QCOMPARE(readBytes(filePath()), QByteArray(R"({"b":2})"));
    }

    void writingASecretRemovesItsLeftover()
    {
        QVERIFY(writeBytes(filePath(), QByteArray(R"({"tarnwick.luanti_password":"pw-OLD","b":2})")));
        auto settings = makeSettings();
        QVERIFY(!finish(settings->writeText(keys::luantiPassword, QStringLiteral("pw-NEW"))).failed);
        QCOMPARE(shown(secretToolLookup(m_service, keys::luantiPassword)), QStringLiteral("pw-NEW"));
        QCOMPARE(readBytes(filePath()), QByteArray(R"({"b":2})"));
    }

    void storeThatRefusesWritesKeepsTheLeftover()
    {
        const QByteArray before(R"({"tarnwick.token":"tok-LEFT","b":2})");
        QVERIFY(writeBytes(filePath(), before));
        DebugCapture console;
        auto settings = makeSettings(std::make_shared<RefusingWrites>(m_store));

        // Read: the leftover is the value, and stays where it is.
        QCOMPARE(shown(finish(settings->readText(keys::token))), QStringLiteral("tok-LEFT"));
        QCOMPARE(readBytes(filePath()), before);
        // Write: not saved anywhere, the leftover stays, and the caller is not told.
        const auto write = finish(settings->writeText(keys::token, QStringLiteral("tok-NEW")));
        QVERIFY(!write.failed);
        QCOMPARE(readBytes(filePath()), before);
        QCOMPARE(shown(secretToolLookup(m_service, keys::token)), QStringLiteral("<absent>"));
        QCOMPARE(console.lines.size(), 2);
        QVERIFY(console.lines.at(1).contains(QStringLiteral("writes refused")));
    }

    void secretsReadOrWrittenAreMaskedOnTheConsole()
    {
        QVERIFY(writeBytes(filePath(), QByteArray(R"({"tarnwick.token":"tok-FROM-FILE"})")));
        auto settings = makeSettings();
        QVERIFY(!finish(settings->readText(keys::token)).failed);
        QVERIFY(!finish(settings->writeText(keys::luantiPassword, QStringLiteral("pw-TYPED"))).failed);
        DebugCapture console;
        debug::line(QStringLiteral("tok-FROM-FILE pw-TYPED"));
        QCOMPARE(console.lines, QStringList{kMask + u' ' + kMask});
    }
};

QTEST_GUILESS_MAIN(LocalSettingsTest)
#include "tst_local_settings.moc"
