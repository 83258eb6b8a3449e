#include "game/luanti_game.h"

#include "backend/reply_reading.h"
#include "game/game_files.h"
#include "game/game_paths.h"
#include "game/launch_plan.h"
#include "state/debug_console.h"
#include "state/failure.h"
#include "state/secrets.h"

#include <QScopeGuard>

namespace twc {
namespace {

// Where the game's configuration goes: beside the game, as the bundle expects. On Linux a
// game of the distribution (from PATH, under /usr or /opt) or one in a folder that is not
// the user's keeps it in the user's own data folder instead; so does one whose folder
// refuses it. The folder is the user's alone: the game rewrites the password into it.
game::LaunchPaths configurationPaths(const QString &executablePath, const Environment &environment)
{
    const QChar separator = game::nativeSeparator();
    game::LaunchPaths paths = game::launchPaths(executablePath, separator);
#ifndef Q_OS_WIN
    game::ConfigPlacementFacts facts;
    facts.baseFolder = paths.baseFolder;
    facts.foundOnSearchPath = game::searchPathCandidates(environment.variable(QStringLiteral("PATH")).value_or(QString()),
                                                         game::distributionGameFolders())
                                  .contains(executablePath)
                              && environment.variable(QStringLiteral("TARNWICK_LUANTI_PATH")).value_or(QString()).trimmed()
                                     != executablePath;
    facts.baseOwnedAndWritable = game::ownedAndWritable(paths.baseFolder);
    bool inUserFolder = game::configInUserFolder(facts);
    if (!inUserFolder) {
        try {
            game::createPrivateFolder(paths.configFolder);
        } catch (const Failure &failure) {
            debug::line(lcGame(), QStringLiteral("Dossier de configuration inutilisable : %1").arg(failure.description()));
            inUserFolder = true;
        }
    }
    if (inUserFolder) {
        debug::line(lcGame(), QStringLiteral("Configuration du jeu dans %1").arg(game::userConfigFolder()));
        paths = game::withConfigFolder(paths, game::userConfigFolder(), separator);
    }
    game::createPrivateFolder(paths.configFolder);
#else
    Q_UNUSED(environment);
    game::createFolder(paths.configFolder);
#endif
    return paths;
}

} // namespace

QCoro::Task<> LuantiGame::launchLuanti()
{
    // One game at a time: a second client would be refused by the server anyway.
    if (m_launching || (m_game && m_game->running())) {
        m_page.showStatus(game::alreadyRunningText());
        co_return;
    }
    m_launching = true;
    const auto launched = qScopeGuard([this] { m_launching = false; });
    co_await m_page.saveSettings();

    const QString executable = co_await getEffectiveLuantiPath();
    m_luantiPathField->setText(executable);

    co_await m_page.saveSettings();

    const QString login = m_playerNameField->text().trimmed();
    const QString password = m_passwordField->text();
    SecretSet::current().add(SecretSet::Kind::GamePassword, password);

    if (!m_deps.files->fileExistsBlocking(executable)) {
        m_page.showStatus(game::missingExecutableText(executable));
        co_return;
    }
    if (login.isEmpty() || password.isEmpty()) {
        m_page.showStatus(game::missingLoginText());
        co_return;
    }

    const game::LaunchPaths paths = configurationPaths(executable, *m_deps.environment);

    // The fields as typed, where they hold a server; the settled one otherwise.
    const QString hostText = m_hostField->text().trimmed();
    const QString host = hostText.isEmpty() ? m_luantiHost : hostText;
    const qint64 port = backend::readInteger(m_portField->text().trimmed()).value_or(m_luantiPort);
    if (host != m_luantiHost || port != m_luantiPort) {
        m_luantiHost = host;
        m_luantiPort = port;
        requestRepaint();
    }

    game::writePrivateFile(paths.configFile, game::configFileContent(host, port, login, password));
    game::writePrivateFile(paths.passwordFile, game::passwordFileContent(password));
    game::createPrivateLog(paths.logFile);

    const QStringList arguments = game::launchArguments(paths, host, port, login);

    // From here on a failure is shown to the user.
    m_page.showStatus(game::launchingText(executable, arguments, paths));

    try {
        m_game = co_await m_deps.processes->start(executable, arguments, paths.baseFolder);
    } catch (...) {
        m_page.showStatus(game::startFailedText(describeCurrentException(), password));
        co_return;
    }

    co_await m_follower.gameStarted();
    m_page.showStatus(game::launchedText(login, host, port));
    co_await m_follower.followStartedGame();
}

} // namespace twc
