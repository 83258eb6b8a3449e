// Launching the game through the page state. A small recording program stands in for the
// game: it writes down its argument vector, working folder and standard streams, so the
// test sees exactly what a real game would be handed. Everything else is real: the file
// system, the process start, the settings file and the credential store.

#include "support/page_state_access.h"
#include "game_fixture.h"

#include "app/system_platform.h"
#include "settings/keychain_credential_store.h"
#include "settings/local_settings.h"
#include "state/debug_console.h"
#include "state/failure.h"
#include "page/launcher_home_page_state.h"

#include <QCoro/QCoroTask>
#include <QDirIterator>
#include <QTest>


using namespace twc;
using twc::test::ChosenEnvironment;
using twc::test::LauncherFolder;

namespace {

// The real process start, noting what the status line said at the moment of the start.
class ObservedStarter final : public ProcessStarter {
public:
    std::function<QString()> status;
    QStringList statusAtStart;
    QCoro::Task<std::shared_ptr<StartedProcess>> start(QString program, QStringList arguments,
                                                      QString workingFolder) override
    {
        statusAtStart.append(status());
        co_return co_await m_real.start(program, arguments, workingFolder);
    }

private:
    DetachedProcessStarter m_real;
};

struct Record {
    QString cwd;
    QStringList streams;
    QStringList arguments;
};

Record readRecord(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    QList<QByteArray> parts = file.readAll().split('\0');
    parts.removeLast(); // after the final separator
    Record record;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QByteArray key = parts[i];
        const QString value = QString::fromUtf8(parts[i + 1]);
        if (key == "cwd")
            record.cwd = value;
        else if (key.startsWith("fd"))
            record.streams.append(value);
        else if (key == "arg")
            record.arguments.append(value);
    }
    return record;
}

// Whether the process that wrote the record (named by its pid) still runs; an ended
// process that nobody has reaped yet counts as ended.
bool processRuns(const QString &recordFile)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(QFileInfo(recordFile).baseName()));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && line.size() > close + 2 && line.at(close + 2) != 'Z';
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

struct Launch {
    LauncherFolder folder;
    QString records = folder.root() + QStringLiteral("/records");
    std::shared_ptr<ChosenEnvironment> environment = std::make_shared<ChosenEnvironment>();
    std::shared_ptr<ObservedStarter> starter = std::make_shared<ObservedStarter>();
    std::shared_ptr<LocalSettings> settings;
    std::unique_ptr<LauncherHomePageState> state;

    Launch()
    {
        QDir().mkpath(records);
        qputenv("TWC_RECORD_DIR", records.toLocal8Bit());
        qputenv("XDG_DATA_HOME", (folder.root() + QStringLiteral("/data")).toLocal8Bit());
        environment->executable = folder.executable();
        settings = std::make_shared<LocalSettings>(folder.root() + QStringLiteral("/config/settings.json"),
                                                   std::make_shared<KeychainCredentialStore>(
                                                       QStringLiteral("Tarnwick Dudevod tests")));
        PageDependencies deps;
        deps.files = std::make_shared<test::FilesWithoutDistributionGames>();
        deps.environment = environment;
        deps.processes = starter;
        deps.settings = settings;
        deps.defaultLuantiHost = QStringLiteral("jeu.example");
        state = std::make_unique<LauncherHomePageState>(deps);
        starter->status = [s = state.get()] { return s->statusMessage(); };
        PageStateTestAccess::setAutoConnectVoice(*state, false);
    }

    // Places the recording program at `pattern`; returns its path.
    QString placeGame(const QString &pattern)
    {
        const QString path = folder.expand(pattern);
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (!QFile::copy(QStringLiteral(TWC_RECORDER), path))
            qFatal("cannot copy the recorder to %s", qPrintable(path));
        return path;
    }
    void fill(const QString &host, const QString &port, const QString &login, const QString &password)
    {
        state->game()->hostField()->setText(host);
        state->game()->portField()->setText(port);
        state->game()->playerNameField()->setText(login);
        state->game()->passwordField()->setText(password);
    }
    QStringList recordFiles() const
    {
        QStringList out;
        for (QDirIterator it(records, {QStringLiteral("*.rec")}, QDir::Files); it.hasNext();)
            out.append(it.next());
        return out;
    }
    std::optional<QString> saved(const QString &key) const
    {
        LocalSettings reread(settings->filePath(), nullptr);
        return twc::test::await(reread.readText(key));
    }
};

const QFile::Permissions kOwnerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;
const QFile::Permissions kOthers = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
                                   | QFile::WriteOther | QFile::ExeOther;

} // namespace

class LaunchTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void startsTheGameWithItsFiles_data()
    {
        QTest::addColumn<QString>("game");
        QTest::addColumn<bool>("throughEnvironment");
        QTest::addColumn<bool>("earlierLog"); // the game's log of an earlier run, readable by all
        QTest::addColumn<QStringList>("fields"); // host, port, login, password as typed
        QTest::addColumn<qint64>("portBefore");
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("host");
        QTest::addColumn<qint64>("port");
        QTest::addColumn<QString>("login");

        QTest::newRow("bundle with bin folder, values trimmed but the password")
            << "{launcher}/luanti/bin/luanti" << false << true << QStringList{"  127.0.0.1 ", " 30002 ", " alice ", " s3 cret "}
            << qint64(30001) << "{launcher}/luanti" << "127.0.0.1" << qint64(30002) << "alice";
        QTest::newRow("BIN in capitals")
            << "{root}/Jeux/luanti/BIN/luanti" << true << false << QStringList{"h.example", "30003", "bob", "pw"}
            << qint64(30001) << "{root}/Jeux/luanti" << "h.example" << qint64(30003) << "bob";
        QTest::newRow("game directly in its folder")
            << "{root}/jeu/luanti" << true << true << QStringList{"h.example", "30003", "bob", "pw"} << qint64(30001)
            << "{root}/jeu" << "h.example" << qint64(30003) << "bob";
        QTest::newRow("host of spaces and port of letters keep the values in effect")
            << "{launcher}/bin/luanti" << false << false << QStringList{"   ", "abc", "carol", "pw"} << qint64(29999)
            << "{launcher}" << "jeu.example" << qint64(29999) << "carol";
        QTest::newRow("hexadecimal port")
            << "{launcher}/bin/luanti" << false << true << QStringList{"", "0x7531", "dave", "pw"} << qint64(29999)
            << "{launcher}" << "jeu.example" << qint64(30001) << "dave";
        QTest::newRow("password of a single space")
            << "{launcher}/bin/luanti" << false << false << QStringList{"h", "1", "erin", " "} << qint64(1) << "{launcher}"
            << "h" << qint64(1) << "erin";
        QTest::newRow("accents in login and password")
            << "{launcher}/luanti/luanti.AppImage" << false << true
            << QStringList{"h", "30001", QString::fromUtf8("Élodie"), QString::fromUtf8("pässwörd \"quoted\" $HOME")}
            << qint64(30001) << "{launcher}/luanti" << "h" << qint64(30001) << QString::fromUtf8("Élodie");
    }
    void startsTheGameWithItsFiles()
    {
        QFETCH(QString, game);
        QFETCH(bool, throughEnvironment);
        QFETCH(bool, earlierLog);
        QFETCH(QStringList, fields);
        QFETCH(qint64, portBefore);
        QFETCH(QString, base);
        QFETCH(QString, host);
        QFETCH(qint64, port);
        QFETCH(QString, login);

        Launch l;
        const QString executable = l.placeGame(game);
        if (throughEnvironment)
            l.environment->variables.insert(QStringLiteral("TARNWICK_LUANTI_PATH"), executable);
        base = l.folder.expand(base);
        const QString config = base + "/twc_config";
        // An earlier, longer file readable by all: replaced whole and narrowed.
        QDir().mkpath(config);
        QFile old(config + "/minetest.conf");
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(500, 'x'));
        old.close();
        QVERIFY(old.setPermissions(kOwnerOnly | QFile::ReadGroup | QFile::ReadOther));
        const QString log = config + "/tarnwick_luanti_debug.txt";
        if (earlierLog) {
            QFile earlier(log);
            QVERIFY(earlier.open(QIODevice::WriteOnly));
            earlier.write("2026-12-16 20:01:02: ACTION[Main]: earlier run\n");
            earlier.close();
            QVERIFY(earlier.setPermissions(kOwnerOnly | QFile::ReadGroup | QFile::ReadOther));
        }
        QFile other(config + "/keep.txt");
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.close();

        PageStateTestAccess::setLuantiPort(*l.state, portBefore);
        l.fill(fields[0], fields[1], fields[2], fields[3]);
        const QString password = fields[3];

        twc::test::await(l.state->game()->launchLuanti());

        QCOMPARE(l.state->statusMessage(),
                 QString::fromUtf8("Luanti lancé avec %1 sur %2:%3.").arg(login, host).arg(port));
        QCOMPARE(l.state->voice()->presenceStatus(), QString::fromUtf8("En attente de détection dans Luanti..."));
        QCOMPARE(l.state->game()->luantiHost(), host);
        QCOMPARE(l.state->game()->luantiPort(), port);
        QCOMPARE(l.state->game()->hostField()->text(), fields[0]);
        QCOMPARE(l.state->game()->portField()->text(), fields[1]);
        QCOMPARE(l.state->game()->luantiPathField()->text(), executable);

        const QStringList expectedArguments = {
            "--config", config + "/minetest.conf", "--logfile", config + "/tarnwick_luanti_debug.txt", "--info",
            "--go", "--address", host, "--port", QString::number(port), "--name", login,
            "--password-file", config + "/tarnwick_password.txt"};
        QCOMPARE(l.starter->statusAtStart,
                 QStringList{"Lancement : " + executable + " " + expectedArguments.join(' ') + "\nConfig TWC : " + config
                             + "/minetest.conf\nPassword file : " + config + "/tarnwick_password.txt\nLog : " + config
                             + "/tarnwick_luanti_debug.txt"});

        QTRY_COMPARE_WITH_TIMEOUT(l.recordFiles().size(), 1, 10000);
        const Record record = readRecord(l.recordFiles().constFirst());
        QCOMPARE(record.arguments, expectedArguments);
        QCOMPARE(record.cwd, QFileInfo(base).canonicalFilePath());
        QCOMPARE(record.streams, QStringList({"/dev/null", "/dev/null", "/dev/null"}));

        QCOMPARE(contentOf(config + "/minetest.conf"),
                 ("address = " + host + "\nremote_port = " + QString::number(port) + "\nname = " + login
                  + "\npassword = " + password + "\n").toUtf8());
        QCOMPARE(contentOf(config + "/tarnwick_password.txt"), password.toUtf8());
        QCOMPARE(QFile::permissions(config + "/minetest.conf"), kOwnerOnly);
        QCOMPARE(QFile::permissions(config + "/tarnwick_password.txt"), kOwnerOnly);
        QVERIFY(QFile::exists(config + "/keep.txt"));
        // The folder is the user's alone, whatever the game rewrites inside it later.
        QCOMPARE(QFileInfo(config).permissions() & kOthers, QFile::Permissions());
        // The game appends its log to a file that is the user's alone.
        QCOMPARE(QFile::permissions(log), kOwnerOnly);
        QCOMPARE(contentOf(log), earlierLog ? QByteArray("2026-12-16 20:01:02: ACTION[Main]: earlier run\n") : QByteArray());

        // Saved before and after the path was resolved.
        QCOMPARE(l.saved("luanti_path"), std::optional<QString>(executable));
        QCOMPARE(l.saved("player_name"), std::optional<QString>(login));
    }

    void refusedBeforeWritingAnything_data()
    {
        QTest::addColumn<bool>("gamePresent");
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("status");
        const QString missing = QString::fromUtf8(
            "Luanti introuvable : {launcher}/luanti/luanti.AppImage\nWindows : le bundle doit contenir "
            "luanti\\bin\\luanti.exe ou luanti-5.16.1-win32\\bin\\luanti.exe.\nLinux : le bundle doit contenir "
            "luanti/luanti.AppImage.");
        const QString noLogin = QStringLiteral("Login ou mot de passe Luanti manquant.");
        QTest::newRow("no game") << false << "alice" << "pw" << missing;
        QTest::newRow("no game and no login: the game is named first") << false << "" << "" << missing;
        QTest::newRow("no login") << true << "" << "pw" << noLogin;
        QTest::newRow("login of spaces") << true << "   " << "pw" << noLogin;
        QTest::newRow("no password") << true << "alice" << "" << noLogin;
    }
    void refusedBeforeWritingAnything()
    {
        QFETCH(bool, gamePresent);
        QFETCH(QString, login);
        QFETCH(QString, password);
        QFETCH(QString, status);

        Launch l;
        if (gamePresent)
            l.placeGame("{launcher}/luanti/luanti.AppImage");
        l.fill("127.0.0.1", "30005", login, password);
        twc::test::await(l.state->game()->launchLuanti());

        QCOMPARE(l.state->statusMessage(), l.folder.expand(status));
        QCOMPARE(l.state->game()->luantiPathField()->text(), l.folder.launcher() + "/luanti/luanti.AppImage");
        QCOMPARE(l.state->game()->luantiHost(), QString("jeu.example"));
        QCOMPARE(l.state->game()->luantiPort(), qint64(30001));
        QCOMPARE(l.state->voice()->presenceStatus(), QString::fromUtf8("Présence Luanti non détectée"));
        QVERIFY(!QFileInfo::exists(l.folder.launcher() + "/luanti/twc_config"));
        QVERIFY(l.starter->statusAtStart.isEmpty());
    }

    void startFailureShownWithPasswordMasked()
    {
        Launch l;
        // A game file that cannot run; the platform's text ("Permission denied") holds the password.
        const QString game = l.folder.addFile("{root}/jeu/luanti", QFile::ReadOwner | QFile::WriteOwner);
        l.environment->variables.insert(QStringLiteral("TARNWICK_LUANTI_PATH"), game);
        l.fill("127.0.0.1", "30006", "alice", "denied");
        twc::test::await(l.state->game()->launchLuanti());

        QVERIFY2(l.state->statusMessage().startsWith(QStringLiteral("Erreur lancement Luanti : ")),
                 qPrintable(l.state->statusMessage()));
        QVERIFY2(l.state->statusMessage().contains(QStringLiteral("Permission ********")),
                 qPrintable(l.state->statusMessage()));
        QVERIFY(!l.state->statusMessage().contains(QStringLiteral("denied")));
        // What was done before the start stays done.
        QCOMPARE(contentOf(l.folder.root() + "/jeu/twc_config/tarnwick_password.txt"), QByteArray("denied"));
        QCOMPARE(l.state->game()->luantiHost(), QString("127.0.0.1"));
        QCOMPARE(l.state->game()->luantiPort(), qint64(30006));
        QCOMPARE(l.state->voice()->presenceStatus(), QString::fromUtf8("Présence Luanti non détectée"));
    }

    void localFailuresGoToTheConsoleOnly_data()
    {
        QTest::addColumn<QString>("blocker"); // a folder placed where a file must be written
        QTest::addColumn<bool>("settingsUnreadable");
        QTest::addColumn<QString>("pathField");
        QTest::newRow("settings file unreadable: nothing resolved") << "" << true << "";
        QTest::newRow("password file cannot be written")
            << "{launcher}/twc_config/tarnwick_password.txt" << false << "{launcher}/bin/luanti";
    }
    void localFailuresGoToTheConsoleOnly()
    {
        QFETCH(QString, blocker);
        QFETCH(bool, settingsUnreadable);
        QFETCH(QString, pathField);

        Launch l;
        l.placeGame("{launcher}/bin/luanti");
        if (!blocker.isEmpty())
            l.folder.addFolder(blocker);
        if (settingsUnreadable) {
            QDir().mkpath(l.folder.root() + "/config");
            QFile file(l.settings->filePath());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("\xff\xfe not text");
        }
        l.fill("127.0.0.1", "30007", "alice", "pw-secret");

        twc::test::ConsoleCapture capture;
        const QStringList &console = capture.lines;
        l.state->game()->pressLaunchLuanti();
        QTRY_VERIFY(!console.isEmpty());

        QCOMPARE(l.state->statusMessage(), QString::fromUtf8("Prêt."));
        QCOMPARE(l.state->game()->luantiPathField()->text(), l.folder.expand(pathField));
        QVERIFY(l.starter->statusAtStart.isEmpty());
        QVERIFY2(console.last().contains(QStringLiteral("lancement Luanti")), qPrintable(console.join('\n')));
        QVERIFY(!console.join('\n').contains(QStringLiteral("pw-secret")));
    }

    void unwritableGameFolderUsesTheUserFolder()
    {
        Launch l;
        const QString game = l.placeGame("{root}/usr/games/minetest");
        l.environment->variables.insert(QStringLiteral("TARNWICK_LUANTI_PATH"), game);
        // A file where the configuration folder would go: nothing can be created beside the game.
        l.folder.addFile("{root}/usr/games/twc_config");
        l.fill("127.0.0.1", "30008", "alice", "pw");
        twc::test::await(l.state->game()->launchLuanti());

        const QString config = l.folder.root() + "/data/Tarnwick/Tarnwick Dudevod/twc_config";
        QCOMPARE(l.state->statusMessage(), QString::fromUtf8("Luanti lancé avec alice sur 127.0.0.1:30008."));
        QCOMPARE(contentOf(config + "/tarnwick_password.txt"), QByteArray("pw"));
        QTRY_COMPARE_WITH_TIMEOUT(l.recordFiles().size(), 1, 10000);
        const Record record = readRecord(l.recordFiles().constFirst());
        QCOMPARE(record.arguments.mid(0, 2), QStringList({"--config", config + "/minetest.conf"}));
        QCOMPARE(record.cwd, l.folder.root() + "/usr/games");
    }

    void oneGameAtATime()
    {
        Launch l;
        l.placeGame("{launcher}/luanti/bin/luanti");
        l.fill("127.0.0.1", "30009", "alice", "pw");
        // A second press while the first launch is under way starts nothing.
        l.state->game()->pressLaunchLuanti();
        l.state->game()->pressLaunchLuanti();
        QTRY_COMPARE(l.state->statusMessage(), QString::fromUtf8("Luanti est déjà lancé."));
        QTRY_COMPARE(l.state->statusMessage(), QString::fromUtf8("Luanti lancé avec alice sur 127.0.0.1:30009."));
        QTRY_COMPARE_WITH_TIMEOUT(l.recordFiles().size(), 1, 10000);
        QCOMPARE(l.starter->statusAtStart.size(), 1);

        // The recording game has quit by itself: the next press starts it again.
        QTRY_VERIFY_WITH_TIMEOUT(!processRuns(l.recordFiles().constFirst()), 10000);
        twc::test::await(l.state->game()->launchLuanti());
        QCOMPARE(l.state->statusMessage(), QString::fromUtf8("Luanti lancé avec alice sur 127.0.0.1:30009."));
        QTRY_COMPARE_WITH_TIMEOUT(l.recordFiles().size(), 2, 10000);
    }

    void passwordNeverReachesTheConsole()
    {
        Launch l;
        l.fill("127.0.0.1", "30010", "alice", "hunter-22");
        twc::test::await(l.state->game()->launchLuanti());
        twc::test::ConsoleCapture capture;
        debug::line(QStringLiteral("--password hunter-22"));
        QCOMPARE(capture.lines, QStringList{"--password ********"});
    }
};

QTEST_GUILESS_MAIN(LaunchTest)
#include "tst_launch.moc"
