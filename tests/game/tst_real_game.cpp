// The real game, end to end: Debian's Luanti client (minetest), found by the launcher's own
// discovery and started by its own launch, joins a local game server under the login.
// Needs a display (the test session's Xvfb); the game and the server are stopped at the end.

#include "support/page_state_access.h"
#include "game_fixture.h"

#include "app/system_platform.h"
#include "settings/keychain_credential_store.h"
#include "settings/local_settings.h"
#include "page/launcher_home_page_state.h"

#include <QDeadlineTimer>
#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <csignal>
#include <sys/types.h>


using namespace twc;

namespace {

const QString kClient = QStringLiteral("/usr/games/minetest");
const QString kServer = QStringLiteral("/usr/games/minetestserver");

quint16 freeUdpPort()
{
    QUdpSocket socket;
    socket.bind(QHostAddress::LocalHost, 0);
    return socket.localPort();
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeText(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    file.write(text);
}

// Processes whose command line holds `needle` (the game is detached: not our child).
QList<pid_t> processesWith(const QByteArray &needle)
{
    QList<pid_t> found;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        const pid_t pid = entry.toInt(&isPid);
        if (isPid && pid != getpid() && contentOf("/proc/" + entry + "/cmdline").contains(needle))
            found.append(pid);
    }
    return found;
}

void stopProcesses(const QByteArray &needle)
{
    for (pid_t pid : processesWith(needle))
        ::kill(pid, SIGTERM);
    // A loaded machine can take a while to let the game save and quit; then it is killed.
    if (QTest::qWaitFor([&] { return processesWith(needle).isEmpty(); }, 15000))
        return;
    for (pid_t pid : processesWith(needle))
        ::kill(pid, SIGKILL);
    QTRY_VERIFY_WITH_TIMEOUT(processesWith(needle).isEmpty(), 10000);
}

} // namespace

class RealGameTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;
    QProcess m_server;
    quint16 m_port = 0;
    QString m_serverLog;

private Q_SLOTS:
    void initTestCase()
    {
        if (!QFile::exists(kClient) || !QFile::exists(kServer))
            QFAIL("Debian's minetest and minetestserver are needed (scripts/install-deps.sh)");
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "run inside scripts/test-session.sh");

        // A throw-away world with Debian's game, on a loopback port.
        const QString world = m_root.path() + "/world";
        writeText(world + "/world.mt", "gameid = minetest\n");
        writeText(m_root.path() + "/server.conf", "bind_address = 127.0.0.1\nserver_announce = false\n");
        m_serverLog = m_root.path() + "/server.log";
        m_port = freeUdpPort();
        m_server.setProgram(kServer);
        m_server.setArguments({"--world", world, "--gameid", "minetest", "--port", QString::number(m_port),
                               "--config", m_root.path() + "/server.conf", "--logfile", m_serverLog});
        m_server.setStandardOutputFile(m_root.path() + "/server.out");
        m_server.setStandardErrorFile(m_root.path() + "/server.err");
        m_server.start();
        QVERIFY2(m_server.waitForStarted(), qPrintable(m_server.errorString()));
        QTRY_VERIFY_WITH_TIMEOUT(contentOf(m_serverLog).contains("listening on"), 60000);
    }

    void cleanupTestCase()
    {
        if (m_server.state() != QProcess::NotRunning) {
            m_server.terminate();
            if (!m_server.waitForFinished(10000))
                m_server.kill();
            m_server.waitForFinished(5000);
        }
    }

    void joinsTheServer_data()
    {
        QTest::addColumn<bool>("throughPath"); // else through TARNWICK_LUANTI_PATH
        QTest::addColumn<QString>("login");
        QTest::newRow("named by TARNWICK_LUANTI_PATH") << false << "alice";
        QTest::newRow("found on the PATH") << true << "bob";
    }
    void joinsTheServer()
    {
        QFETCH(bool, throughPath);
        QFETCH(QString, login);
        // The per-user data folder lies inside the test's own folder.
        qputenv("XDG_DATA_HOME", (m_root.path() + "/data-" + login).toLocal8Bit());

        // The game as a participant has it: a folder of its own holding bin/minetest.
        const QString gameFolder = m_root.path() + "/game-" + login;
        const QString executable = gameFolder + "/bin/minetest";
        QDir().mkpath(gameFolder + "/bin");
        QVERIFY(QFile::link(kClient, executable));

        const QByteArray savedPath = qgetenv("PATH");
        if (throughPath) {
            qunsetenv("TARNWICK_LUANTI_PATH");
            qputenv("PATH", (gameFolder + "/bin:").toLocal8Bit() + savedPath);
        } else {
            qputenv("TARNWICK_LUANTI_PATH", ("  " + executable + " ").toLocal8Bit());
        }

        PageDependencies deps;
        deps.files = std::make_shared<SystemFileSystem>();
        deps.environment = std::make_shared<SystemEnvironment>();
        deps.processes = std::make_shared<DetachedProcessStarter>();
        deps.settings = std::make_shared<LocalSettings>(
            m_root.path() + "/settings-" + login + ".json",
            std::make_shared<KeychainCredentialStore>(QStringLiteral("Tarnwick Dudevod tests")));
        deps.defaultLuantiHost = QStringLiteral("jeu.example");
        LauncherHomePageState state(deps);
        PageStateTestAccess::setAutoConnectVoice(state, false);
        state.game()->hostField()->setText(QStringLiteral("127.0.0.1"));
        state.game()->portField()->setText(QString::number(m_port));
        state.game()->playerNameField()->setText(login);
        state.game()->passwordField()->setText(QStringLiteral("s3cret pass"));

        twc::test::await(state.game()->launchLuanti());
        qputenv("PATH", savedPath);
        qunsetenv("TARNWICK_LUANTI_PATH");

        // A game from PATH is the distribution's: its configuration goes to the user's data
        // folder; one named explicitly in the user's own folder keeps it beside it.
        const QString configFolder = throughPath
                                         ? m_root.path() + "/data-" + login + "/Tarnwick/Tarnwick Dudevod/twc_config"
                                         : gameFolder + "/twc_config";
        const QString config = configFolder + "/minetest.conf";
        const auto stopGame = qScopeGuard([&config] { stopProcesses(config.toLocal8Bit()); });
        QCOMPARE(state.game()->luantiPathField()->text(), executable);
        QCOMPARE(state.statusMessage(),
                 QString::fromUtf8("Luanti lancé avec %1 sur 127.0.0.1:%2.").arg(login).arg(m_port));
        // Once, and still there; a game that ended at once says why in its own log.
        QTRY_VERIFY2_WITH_TIMEOUT(processesWith(config.toLocal8Bit()).size() == 1,
                                  (QByteArray::number(processesWith(config.toLocal8Bit()).size()) + " games; their log:\n"
                                   + contentOf(configFolder + "/tarnwick_luanti_debug.txt").right(2000))
                                      .constData(),
                                  10000);

        const QByteArray joined = login.toUtf8() + " [";
        QTRY_VERIFY2_WITH_TIMEOUT(contentOf(m_serverLog).contains(joined)
                                      && contentOf(m_serverLog).contains(login.toUtf8() + " [127.0.0.1] joins game"),
                                  contentOf(m_serverLog).right(2000).constData(), 120000);
        // The game writes its log where the launcher told it to.
        QVERIFY(QFile::exists(configFolder + "/tarnwick_luanti_debug.txt"));

        // No other local user reads the password off the command line.
        const QList<pid_t> games = processesWith(config.toLocal8Bit());
        QCOMPARE(games.size(), 1);
        const QList<QByteArray> arguments = contentOf("/proc/" + QByteArray::number(games[0]) + "/cmdline").split('\0');
        QVERIFY(arguments.contains("--password-file"));
        QVERIFY(!arguments.contains("--password"));
        QVERIFY(!arguments.contains("s3cret pass"));

        // A second press while the game runs starts nothing.
        twc::test::await(state.game()->launchLuanti());
        QCOMPARE(state.statusMessage(), QString::fromUtf8("Luanti est déjà lancé."));
        QCOMPARE(processesWith(config.toLocal8Bit()).size(), 1);

        // The game quits and rewrites its configuration (with the password) as it likes: the
        // folder keeps everything inside it from other users.
        stopProcesses(config.toLocal8Bit());
        const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
                                          | QFile::WriteOther | QFile::ExeOther;
        QCOMPARE(QFileInfo(configFolder).permissions() & others, QFile::Permissions());
        // The game appended its log to the file the launcher made the user's alone.
        QCOMPARE(QFileInfo(configFolder + "/tarnwick_luanti_debug.txt").permissions() & others, QFile::Permissions());
        QVERIFY(QFileInfo(configFolder + "/tarnwick_luanti_debug.txt").size() > 0);
        QVERIFY(contentOf(config).contains("password"));
        for (QDirIterator it(configFolder, QDir::Files); it.hasNext();) {
            const QString file = it.next();
            qInfo("%s: %s", qPrintable(QFileInfo(file).fileName()),
                  qPrintable(QString::number(int(QFileInfo(file).permissions()), 16)));
        }

        // Once it has quit (its last threads may still be ending a moment after its command
        // line is gone), the next press starts it again.
        const QString launched = QString::fromUtf8("Luanti lancé avec %1 sur 127.0.0.1:%2.").arg(login).arg(m_port);
        QDeadlineTimer patience(15000);
        do {
            twc::test::await(state.game()->launchLuanti());
        } while (state.statusMessage() != launched && !patience.hasExpired() && (QTest::qWait(250), true));
        QCOMPARE(state.statusMessage(), launched);
    }
};

QTEST_GUILESS_MAIN(RealGameTest)
#include "tst_real_game.moc"
