// Path rules, bundle candidates, the files written for the game and the launch texts, as
// pure functions on every platform (Windows paths included).

#include "game/game_paths.h"
#include "game/launch_plan.h"

#include <QTest>

using namespace twc::game;

class GamePathsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void parentFolderRule_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("parent");
        QTest::newRow("windows file") << R"(C:\Games\Tarnwick\luanti\bin\luanti.exe)" << R"(C:\Games\Tarnwick\luanti\bin)";
        QTest::newRow("forward slashes") << "C:/Games/luanti.exe" << "C:/Games";
        QTest::newRow("mixed separators") << R"(C:\Games/luanti\luanti.exe)" << R"(C:\Games/luanti)";
        QTest::newRow("trailing separators") << R"(C:\Games\luanti\\/)" << R"(C:\Games)";
        QTest::newRow("doubled separator before name") << R"(C:\Games\\luanti.exe)" << R"(C:\Games)";
        QTest::newRow("file on a drive root") << R"(C:\luanti.exe)" << R"(C:\)";
        QTest::newRow("drive root itself") << R"(C:\)" << R"(C:\)";
        QTest::newRow("drive root, forward slash") << "D:/luanti.exe" << "D:/";
        QTest::newRow("drive without separator") << "C:luanti.exe" << "C:";
        QTest::newRow("file on a share") << R"(\\server\share\luanti.exe)" << R"(\\server\share)";
        QTest::newRow("folder on a share") << R"(\\server\share\jeux\luanti.exe)" << R"(\\server\share\jeux)";
        QTest::newRow("share, forward slashes") << "//server/share/luanti" << "//server/share";
        QTest::newRow("share itself") << R"(\\server\share\)" << R"(\\server\share)";
        QTest::newRow("linux file") << "/opt/tarnwick/tarnwick-dudevod" << "/opt/tarnwick";
        QTest::newRow("file at the linux root") << "/luanti" << "/";
        QTest::newRow("linux root") << "/" << "/";
        QTest::newRow("name alone") << "luanti.exe" << ".";
        QTest::newRow("dot") << "." << ".";
        QTest::newRow("empty") << "" << ".";
        QTest::newRow("relative folder") << "games//luanti" << "games";
        QTest::newRow("relative folder, trailing separator") << R"(games\luanti\)" << "games";
        QTest::newRow("spaces kept") << R"(C:\Program Files\Tarnwick Dudevod\x.exe)" << R"(C:\Program Files\Tarnwick Dudevod)";
    }
    void parentFolderRule()
    {
        QFETCH(QString, path);
        QFETCH(QString, parent);
        QCOMPARE(parentFolder(path), parent);
    }

    void baseFolderRule_data()
    {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QString>("base");
        QTest::newRow("bin folder") << R"(C:\T\luanti\bin\luanti.exe)" << R"(C:\T\luanti)";
        QTest::newRow("BIN in capitals") << R"(C:\T\luanti\BIN\luanti.exe)" << R"(C:\T\luanti)";
        QTest::newRow("no bin folder") << R"(C:\T\luanti\luanti.exe)" << R"(C:\T\luanti)";
        QTest::newRow("beside the launcher") << R"(C:\T\luanti.exe)" << R"(C:\T)";
        QTest::newRow("bin after a forward slash") << "C:/T/luanti/bin/luanti.exe" << "C:/T/luanti";
        QTest::newRow("bin with trailing separator in path") << R"(C:\T\bin\\luanti.exe)" << R"(C:\T)";
        QTest::newRow("linux bin") << "/opt/g/luanti/bin/luanti" << "/opt/g/luanti";
        QTest::newRow("linux Bin") << "/opt/g/Bin/luanti" << "/opt/g";
        QTest::newRow("name ending in bin") << "/opt/g/cabin/luanti" << "/opt/g/cabin";
        QTest::newRow("bin on a drive root") << R"(C:\bin\luanti.exe)" << R"(C:\)";
        QTest::newRow("bin at the linux root") << "/bin/luanti" << "/";
        QTest::newRow("relative bin") << "bin/luanti" << "bin";
        QTest::newRow("name alone") << "luanti" << ".";
    }
    void baseFolderRule()
    {
        QFETCH(QString, executable);
        QFETCH(QString, base);
        QCOMPARE(baseFolder(executable), base);
    }

    void configurationPaths_data()
    {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QChar>("separator");
        QTest::addColumn<QString>("folder");
        QTest::newRow("windows bundle") << R"(C:\T\luanti\bin\luanti.exe)" << QChar('\\') << R"(C:\T\luanti\twc_config)";
        QTest::newRow("windows drive root") << R"(C:\luanti.exe)" << QChar('\\') << R"(C:\twc_config)";
        QTest::newRow("windows share") << R"(\\srv\jeux\luanti.exe)" << QChar('\\') << R"(\\srv\jeux\twc_config)";
        QTest::newRow("linux bundle") << "/opt/g/luanti/bin/luanti" << QChar('/') << "/opt/g/luanti/twc_config";
        QTest::newRow("linux root") << "/bin/luanti" << QChar('/') << "/twc_config";
        QTest::newRow("relative") << "luanti" << QChar('/') << "./twc_config";
    }
    void configurationPaths()
    {
        QFETCH(QString, executable);
        QFETCH(QChar, separator);
        QFETCH(QString, folder);
        const LaunchPaths paths = launchPaths(executable, separator);
        QCOMPARE(paths.baseFolder, baseFolder(executable));
        QCOMPARE(paths.configFolder, folder);
        QCOMPARE(paths.configFile, folder + separator + "minetest.conf");
        QCOMPARE(paths.passwordFile, folder + separator + "tarnwick_password.txt");
        QCOMPARE(paths.logFile, folder + separator + "tarnwick_luanti_debug.txt");
    }

    void windowsCandidatesInTableOrder()
    {
        const QString folder = R"(C:\Program Files\Tarnwick Dudevod)";
        const QStringList expected = {
            folder + R"(\luanti\bin\luanti.exe)",
            folder + R"(\luanti-5.16.1-win32\bin\luanti.exe)",
            folder + R"(\luanti\bin\luanti-5.16.1.exe)",
            folder + R"(\luanti-5.16.1-win32\bin\luanti-5.16.1.exe)",
            folder + R"(\luanti.exe)",
            folder + R"(\luanti-5.16.1.exe)",
            folder + R"(\luanti-5.15.1.exe)",
            folder + R"(\luanti\luanti.exe)",
            folder + R"(\luanti\luanti-5.16.1.exe)",
            folder + R"(\luanti\luanti-5.15.1.exe)",
            folder + R"(\luanti\bin\luanti-5.15.1.exe)",
            folder + R"(\bin\luanti.exe)",
            folder + R"(\bin\luanti-5.16.1.exe)",
            folder + R"(\bin\luanti-5.15.1.exe)",
        };
        QCOMPARE(windowsBundleCandidates(folder), expected);
        // The folder text is used as it is: nothing is normalised.
        QCOMPARE(windowsBundleCandidates("C:/x/").constFirst(), QString(R"(C:/x/\luanti\bin\luanti.exe)"));
    }

    void linuxCandidatesInOrder()
    {
        QCOMPARE(linuxBundleCandidates("/opt/Tarnwick Dudevod"),
                 QStringList({"/opt/Tarnwick Dudevod/luanti/luanti.AppImage",
                              "/opt/Tarnwick Dudevod/luanti/bin/luanti", "/opt/Tarnwick Dudevod/bin/luanti"}));
    }

    void searchPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("also");
        QTest::addColumn<QStringList>("candidates");
        QTest::newRow("luanti everywhere before minetest")
            << "/usr/local/bin:/usr/games" << QStringList{}
            << QStringList{"/usr/local/bin/luanti", "/usr/games/luanti", "/usr/local/bin/minetest", "/usr/games/minetest"};
        QTest::newRow("empty and relative entries skipped")
            << ":bin:.:/usr/games::" << QStringList{} << QStringList{"/usr/games/luanti", "/usr/games/minetest"};
        QTest::newRow("trailing slash and duplicates")
            << "/usr/games/:/usr/games:/" << QStringList{}
            << QStringList{"/usr/games/luanti", "/luanti", "/usr/games/minetest", "/minetest"};
        QTest::newRow("no PATH") << "" << QStringList{} << QStringList{};
        QTest::newRow("games folder not on the PATH: after it")
            << "/usr/local/bin:/usr/bin" << QStringList{"/usr/games"}
            << QStringList{"/usr/local/bin/luanti", "/usr/bin/luanti", "/usr/games/luanti", "/usr/local/bin/minetest",
                           "/usr/bin/minetest", "/usr/games/minetest"};
        QTest::newRow("games folder already on the PATH keeps its place")
            << "/usr/games/:/usr/bin" << QStringList{"/usr/games"}
            << QStringList{"/usr/games/luanti", "/usr/bin/luanti", "/usr/games/minetest", "/usr/bin/minetest"};
        QTest::newRow("no PATH: the games folder alone")
            << "" << QStringList{"/usr/games"} << QStringList{"/usr/games/luanti", "/usr/games/minetest"};
        QTest::newRow("relative extra folder skipped")
            << "/bin" << QStringList{"games", "/usr/games"}
            << QStringList{"/bin/luanti", "/usr/games/luanti", "/bin/minetest", "/usr/games/minetest"};
    }
    void searchPath()
    {
        QFETCH(QString, path);
        QFETCH(QStringList, also);
        QFETCH(QStringList, candidates);
        QCOMPARE(searchPathCandidates(path, also), candidates);
    }

    void distributionGamesFolder() { QCOMPARE(distributionGameFolders(), QStringList{"/usr/games"}); }

    void filesForTheGame()
    {
        const QByteArray conf = configFileContent("jeu.example", 30001, QString::fromUtf8("Élodie"),
                                                  QString::fromUtf8(" mot de passe é "));
        QCOMPARE(conf, QByteArray("address = jeu.example\nremote_port = 30001\nname = \xc3\x89lodie\n"
                                  "password =  mot de passe \xc3\xa9 \n"));
        QCOMPARE(configFileContent("h", -7, "a", "b"), QByteArray("address = h\nremote_port = -7\nname = a\npassword = b\n"));
        QCOMPARE(passwordFileContent(QString::fromUtf8(" é")), QByteArray(" \xc3\xa9"));
    }

    void argumentsAndLaunchText()
    {
        const LaunchPaths paths = launchPaths(R"(C:\T\luanti\bin\luanti.exe)", '\\');
        // The password reaches the game through its file alone: no argument carries it.
        const QStringList arguments = launchArguments(paths, "jeu.example", 30002, "alice");
        QCOMPARE(arguments,
                 QStringList({"--config", R"(C:\T\luanti\twc_config\minetest.conf)", "--logfile",
                              R"(C:\T\luanti\twc_config\tarnwick_luanti_debug.txt)", "--info", "--go", "--address",
                              "jeu.example", "--port", "30002", "--name", "alice",
                              "--password-file", R"(C:\T\luanti\twc_config\tarnwick_password.txt)"}));
        QCOMPARE(launchingText(R"(C:\T\luanti\bin\luanti.exe)", arguments, paths),
                 QString(R"(Lancement : C:\T\luanti\bin\luanti.exe --config C:\T\luanti\twc_config\minetest.conf )"
                         R"(--logfile C:\T\luanti\twc_config\tarnwick_luanti_debug.txt --info --go --address jeu.example )"
                         R"(--port 30002 --name alice --password-file )"
                         R"(C:\T\luanti\twc_config\tarnwick_password.txt)" "\n"
                         R"(Config TWC : C:\T\luanti\twc_config\minetest.conf)" "\n"
                         R"(Password file : C:\T\luanti\twc_config\tarnwick_password.txt)" "\n"
                         R"(Log : C:\T\luanti\twc_config\tarnwick_luanti_debug.txt)"));
    }

    void configurationPlacement_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<bool>("onSearchPath");
        QTest::addColumn<bool>("ownedAndWritable");
        QTest::addColumn<bool>("inUserFolder");
        QTest::newRow("launcher's own bundle") << "/home/ana/Tarnwick Dudevod/luanti" << false << true << false;
        QTest::newRow("named game in the user's folder") << "/home/ana/jeux/luanti" << false << true << false;
        QTest::newRow("found on PATH, even in the user's folder") << "/home/ana/.local" << true << true << true;
        QTest::newRow("distribution's game") << "/usr/games" << false << true << true;
        QTest::newRow("under /usr") << "/usr/local" << false << true << true;
        QTest::newRow("/usr itself") << "/usr" << false << true << true;
        QTest::newRow("under /opt") << "/opt/luanti" << false << true << true;
        QTest::newRow("a name that only starts like /usr") << "/usrdata/luanti" << false << true << false;
        QTest::newRow("someone else's folder") << "/srv/shared/luanti" << false << false << true;
    }
    void configurationPlacement()
    {
        QFETCH(QString, base);
        QFETCH(bool, onSearchPath);
        QFETCH(bool, ownedAndWritable);
        QFETCH(bool, inUserFolder);
        QCOMPARE(configInUserFolder({base, onSearchPath, ownedAndWritable}), inUserFolder);
    }

    void statusTexts()
    {
        QCOMPARE(missingExecutableText("/x/luanti/luanti.AppImage"),
                 QString::fromUtf8("Luanti introuvable : /x/luanti/luanti.AppImage\nWindows : le bundle doit contenir "
                                   "luanti\\bin\\luanti.exe ou luanti-5.16.1-win32\\bin\\luanti.exe.\nLinux : le bundle "
                                   "doit contenir luanti/luanti.AppImage."));
        QCOMPARE(launchedText("alice", "127.0.0.1", 30001), QString::fromUtf8("Luanti lancé avec alice sur 127.0.0.1:30001."));
        QCOMPARE(launchedText("%2", "%1", 1), QString::fromUtf8("Luanti lancé avec %2 sur %1:1."));
        QCOMPARE(alreadyRunningText(), QString::fromUtf8("Luanti est déjà lancé."));
        QCOMPARE(startFailedText("cannot run /home/s3cret/luanti (s3cret)", "s3cret"),
                 QString("Erreur lancement Luanti : cannot run /home/********/luanti (********)"));
    }
};

QTEST_GUILESS_MAIN(GamePathsTest)
#include "tst_game_paths.moc"
