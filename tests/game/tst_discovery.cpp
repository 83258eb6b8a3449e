// Finding the game executable through the page state: the environment variable, the
// bundle beside the launcher, the saved path, the PATH and the distribution's games
// folder, over a real launcher folder (the real /usr/games is only read).

#include "backend/event_session.h"
#include "game/luanti_game.h"
#include "game_fixture.h"

#include "app/system_platform.h"
#include "settings/local_settings.h"
#include "state/failure.h"
#include "page/launcher_home_page_state.h"

#include <QCoro/QCoroTask>
#include <QTest>

using namespace twc;
using twc::test::ChosenEnvironment;
using twc::test::LauncherFolder;

namespace {

const QString kUnset = QStringLiteral("<unset>");

// Debian's game as installed on this machine, or nothing.
QString distributionGame()
{
    for (const QString &candidate : {QStringLiteral("/usr/games/luanti"), QStringLiteral("/usr/games/minetest")}) {
        const QFileInfo info(candidate);
        if (info.isFile() && info.isExecutable())
            return candidate;
    }
    return {};
}

enum class Machine { WithoutDistributionGames, AsItIs };

struct Discovery {
    LauncherFolder folder;
    std::shared_ptr<ChosenEnvironment> environment = std::make_shared<ChosenEnvironment>();
    std::shared_ptr<LocalSettings> settings;
    std::unique_ptr<LauncherHomePageState> state;

    explicit Discovery(Machine machine = Machine::WithoutDistributionGames)
    {
        environment->executable = folder.executable();
        settings = std::make_shared<LocalSettings>(folder.root() + QStringLiteral("/config/settings.json"), nullptr);
        PageDependencies deps;
        if (machine == Machine::AsItIs)
            deps.files = std::make_shared<SystemFileSystem>();
        else
            deps.files = std::make_shared<twc::test::FilesWithoutDistributionGames>();
        deps.environment = environment;
        deps.settings = settings;
        deps.defaultLuantiHost = QStringLiteral("jeu.example");
        state = std::make_unique<LauncherHomePageState>(deps);
    }

    void setVariable(const QString &name, const QString &value)
    {
        if (value == kUnset)
            environment->variables.remove(name);
        else
            environment->variables.insert(name, folder.expand(value));
    }
    void save(const QString &path)
    {
        if (path != kUnset)
            twc::test::await(settings->writeText(QStringLiteral("luanti_path"), folder.expand(path)));
    }
    QString effective() { return twc::test::await(state->game()->getEffectiveLuantiPath()); }
};

} // namespace

class DiscoveryTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sourcesInOrder_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QStringList>("notExecutable");
        QTest::addColumn<QString>("environment");
        QTest::addColumn<QString>("saved");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");

        const QString c1 = "{launcher}/luanti/luanti.AppImage";
        const QString c2 = "{launcher}/luanti/bin/luanti";
        const QString c3 = "{launcher}/bin/luanti";

        QTest::newRow("environment with spaces wins over everything")
            << QStringList{"{root}/jeu/luanti", c1, "{root}/saved/luanti"} << QStringList{} << QStringList{}
            << "  {root}/jeu/luanti \t" << "{root}/saved/luanti" << "" << "{root}/jeu/luanti";
        QTest::newRow("environment names a missing file")
            << QStringList{c2} << QStringList{} << QStringList{} << "{root}/absent/luanti" << kUnset << ""
            << c2;
        QTest::newRow("environment only white space")
            << QStringList{c3} << QStringList{} << QStringList{} << "   " << kUnset << "" << c3;
        QTest::newRow("environment names a folder")
            << QStringList{c3} << QStringList{"{root}/jeu"} << QStringList{} << "{root}/jeu" << kUnset << "" << c3;
        QTest::newRow("candidates 1 and 2 exist: the first in probing order wins")
            << QStringList{c2, c1} << QStringList{} << QStringList{} << kUnset << kUnset << "" << c1;
        QTest::newRow("a folder named like candidate 1 does not count")
            << QStringList{c3} << QStringList{c1} << QStringList{} << kUnset << kUnset << "" << c3;
        QTest::newRow("only a folder named like candidate 1: candidate 1")
            << QStringList{} << QStringList{c1} << QStringList{} << kUnset << kUnset << "" << c1;
        QTest::newRow("bundle wins over the saved path")
            << QStringList{c3, "{root}/saved/luanti"} << QStringList{} << QStringList{} << kUnset
            << "{root}/saved/luanti" << "" << c3;
        QTest::newRow("saved path with trailing spaces")
            << QStringList{"{root}/saved dir/luanti"} << QStringList{} << QStringList{} << kUnset
            << "{root}/saved dir/luanti   " << "" << "{root}/saved dir/luanti";
        QTest::newRow("nothing exists: candidate 1, not the environment or the saved path")
            << QStringList{} << QStringList{} << QStringList{} << "{root}/jeu/luanti" << "{root}/saved/luanti"
            << "" << c1;
        QTest::newRow("empty saved path passed over")
            << QStringList{} << QStringList{} << QStringList{} << kUnset << "" << "" << c1;
        QTest::newRow("saved path wins over the PATH")
            << QStringList{"{root}/saved/luanti", "{root}/usr/games/minetest"} << QStringList{} << QStringList{}
            << kUnset << "{root}/saved/luanti" << "{root}/usr/games" << "{root}/saved/luanti";
        QTest::newRow("minetest from the distribution on the PATH")
            << QStringList{"{root}/usr/games/minetest"} << QStringList{} << QStringList{} << kUnset << kUnset
            << "{root}/usr/bin:{root}/usr/games" << "{root}/usr/games/minetest";
        QTest::newRow("luanti anywhere on the PATH before minetest")
            << QStringList{"{root}/usr/bin/minetest", "{root}/usr/games/luanti"} << QStringList{} << QStringList{}
            << kUnset << kUnset << "{root}/usr/bin:{root}/usr/games" << "{root}/usr/games/luanti";
        QTest::newRow("a file on the PATH that cannot run is passed over")
            << QStringList{"{root}/usr/bin/luanti", "{root}/usr/games/minetest"} << QStringList{}
            << QStringList{"{root}/usr/bin/luanti"} << kUnset << kUnset << "{root}/usr/bin:{root}/usr/games"
            << "{root}/usr/games/minetest";
        QTest::newRow("a folder named luanti on the PATH is passed over")
            << QStringList{} << QStringList{"{root}/usr/bin/luanti"} << QStringList{} << kUnset << kUnset
            << "{root}/usr/bin" << c1;
    }
    void sourcesInOrder()
    {
        QFETCH(QStringList, files);
        QFETCH(QStringList, folders);
        QFETCH(QStringList, notExecutable);
        QFETCH(QString, environment);
        QFETCH(QString, saved);
        QFETCH(QString, path);
        QFETCH(QString, expected);

        Discovery d;
        for (const QString &f : folders)
            d.folder.addFolder(f);
        for (const QString &f : files)
            d.folder.addFile(f, notExecutable.contains(f) ? QFile::ReadOwner | QFile::WriteOwner
                                                          : QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        d.setVariable(QStringLiteral("TARNWICK_LUANTI_PATH"), environment);
        d.setVariable(QStringLiteral("PATH"), path);
        d.save(saved);

        const QString statusBefore = d.state->statusMessage();
        const int rebuildsBefore = d.state->rebuildCount();
        QCOMPARE(d.effective(), d.folder.expand(expected));
        // Discovery reports nothing and changes no field.
        QCoreApplication::processEvents();
        QCOMPARE(d.state->statusMessage(), statusBefore);
        QCOMPARE(d.state->rebuildCount(), rebuildsBefore);
        QCOMPARE(d.state->game()->luantiPathField()->text(), QString());
    }

    // Where /usr/games is not on the PATH (root's, some desktops'), Debian's game is still
    // found there, after every folder of the PATH.
    void distributionGameAfterThePath_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("saved");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        QTest::newRow("PATH without the games folder")
            << QStringList{} << kUnset << "{root}/usr/local/bin:{root}/usr/bin" << "{distribution}";
        QTest::newRow("no PATH at all") << QStringList{} << kUnset << kUnset << "{distribution}";
        QTest::newRow("a game on the PATH first")
            << QStringList{"{root}/usr/bin/minetest"} << kUnset << "{root}/usr/bin" << "{root}/usr/bin/minetest";
        QTest::newRow("the saved path first")
            << QStringList{"{root}/saved/luanti"} << "{root}/saved/luanti" << "{root}/usr/bin" << "{root}/saved/luanti";
        QTest::newRow("the bundle first")
            << QStringList{"{launcher}/bin/luanti"} << kUnset << "" << "{launcher}/bin/luanti";
    }
    void distributionGameAfterThePath()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, saved);
        QFETCH(QString, path);
        QFETCH(QString, expected);
        QVERIFY2(!distributionGame().isEmpty(),
                 "Debian's game (minetest, in /usr/games) comes with the tests' dependencies");
        expected.replace(QStringLiteral("{distribution}"), distributionGame());

        Discovery d(Machine::AsItIs);
        for (const QString &f : files)
            d.folder.addFile(f);
        d.setVariable(QStringLiteral("PATH"), path);
        d.save(saved);
        QCOMPARE(d.effective(), d.folder.expand(expected));
    }

    void bundleProbeAlone()
    {
        Discovery d;
        QCOMPARE(d.state->game()->detectBundledLuantiPath(), d.folder.launcher() + "/luanti/luanti.AppImage");
        d.folder.addFile("{launcher}/bin/luanti");
        QCOMPARE(d.state->game()->detectBundledLuantiPath(), d.folder.launcher() + "/bin/luanti");
        d.folder.addFile("{launcher}/luanti/bin/luanti");
        QCOMPARE(d.state->game()->detectBundledLuantiPath(), d.folder.launcher() + "/luanti/bin/luanti");
    }

    void nothingIsCached()
    {
        Discovery d;
        const QString c1 = d.folder.launcher() + "/luanti/luanti.AppImage";
        QCOMPARE(d.effective(), c1);
        const QString game = d.folder.addFile("{root}/jeu/luanti");
        d.setVariable(QStringLiteral("TARNWICK_LUANTI_PATH"), game);
        QCOMPARE(d.effective(), game);
        QVERIFY(QFile::remove(game));
        d.folder.addFile("{launcher}/bin/luanti");
        QCOMPARE(d.effective(), d.folder.launcher() + "/bin/luanti");
    }

    void unreadableSettingsReachTheCaller()
    {
        Discovery d;
        const QString settingsFile = d.settings->filePath();
        QDir().mkpath(QFileInfo(settingsFile).absolutePath());
        QFile file(settingsFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("{\"tarnwick.luanti_path\": ");
        file.close();

        // Found before the settings are read: no failure.
        const QString game = d.folder.addFile("{root}/jeu/luanti");
        d.setVariable(QStringLiteral("TARNWICK_LUANTI_PATH"), game);
        QCOMPARE(d.effective(), game);

        d.setVariable(QStringLiteral("TARNWICK_LUANTI_PATH"), kUnset);
        QVERIFY_THROWS_EXCEPTION(Failure, d.effective());
    }
};

QTEST_GUILESS_MAIN(DiscoveryTest)
#include "tst_discovery.moc"
