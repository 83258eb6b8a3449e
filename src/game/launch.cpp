#include "state/launcher_home_page_state.h"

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

QCoro::Task<> LauncherHomePageState::launchLuanti()
{
    // One game at a time: a second client would be refused by the server anyway.
    if (m_launchingGame || (m_game && m_game->running())) {
        m_statusMessage = game::alreadyRunningText();
        requestRepaint();
        co_return;
    }
    m_launchingGame = true;
    const auto launched = qScopeGuard([this] { m_launchingGame = false; });
    co_await saveLocalConfig();

    const QString executable = co_await getEffectiveLuantiPath();
    m_luantiPathField->setText(executable);

    co_await saveLocalConfig();

    const QString login = m_playerNameField->text().trimmed();
    const QString password = m_passwordField->text();
    SecretSet::current().add(SecretSet::Kind::GamePassword, password);

    if (!m_deps.files->fileExistsBlocking(executable)) {
        m_statusMessage = game::missingExecutableText(executable);
        requestRepaint();
        co_return;
    }
    if (login.isEmpty() || password.isEmpty()) {
        m_statusMessage = game::missingLoginText();
        requestRepaint();
        co_return;
    }

    const game::LaunchPaths paths = configurationPaths(executable, *m_deps.environment);

    const QString hostText = m_hostField->text().trimmed();
    if (!hostText.isEmpty())
        m_luantiHost = hostText;
    if (const std::optional<qint64> port = backend::readInteger(m_portField->text().trimmed()))
        m_luantiPort = *port;
    const QString host = m_luantiHost;
    const qint64 port = m_luantiPort;

    game::writePrivateFile(paths.configFile, game::configFileContent(host, port, login, password));
    game::writePrivateFile(paths.passwordFile, game::passwordFileContent(password));
    game::createPrivateLog(paths.logFile);

    const QStringList arguments = game::launchArguments(paths, host, port, login);

    // From here on a failure is shown to the user.
    m_statusMessage = game::launchingText(executable, arguments, paths);
    requestRepaint();

    try {
        m_game = co_await m_deps.processes->start(executable, arguments, paths.baseFolder);
    } catch (...) {
        m_statusMessage = game::startFailedText(describeCurrentException(), password);
        requestRepaint();
        co_return;
    }

    // A new game: the player's own microphone choice applies again.
    m_closedGameHold.launched();
    co_await releaseMicrophoneHold();
    m_statusMessage = game::launchedText(login, host, port);
    m_presenceStatus = game::waitingForPresenceText();
    requestRepaint();

    if (!m_autoConnectVoice)
        co_return;
    m_joinRetry.userAsked();
    try {
        co_await syncVoiceRoomWithLuanti();
    } catch (...) {
        // The check reports its own failures; whatever still escapes must not undo the launch.
        debug::line(lcGame(), QStringLiteral("Vérification de présence après lancement : %1").arg(describeCurrentException()));
    }
    startVoicePresencePolling();
}

} // namespace twc
