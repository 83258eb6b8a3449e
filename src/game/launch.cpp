#include "state/launcher_home_page_state.h"

#include "backend/reply_reading.h"
#include "game/game_files.h"
#include "game/game_paths.h"
#include "game/launch_plan.h"
#include "state/debug_console.h"
#include "state/failure.h"

namespace twc {
namespace {

// Where the game's configuration goes: beside the game, as the bundle expects. On Linux a
// game from the distribution lies in a folder the user cannot write to; its configuration
// then goes to the user's own data folder instead of failing the launch.
game::LaunchPaths configurationPaths(const QString &executablePath)
{
    const QChar separator = game::nativeSeparator();
    game::LaunchPaths paths = game::launchPaths(executablePath, separator);
#ifndef Q_OS_WIN
    if (!game::canUseFolder(paths.configFolder)) {
        debug::line(QStringLiteral("Dossier de configuration non inscriptible : %1 ; utilisation de %2")
                        .arg(paths.configFolder, game::userConfigFolder()));
        paths = game::withConfigFolder(paths, game::userConfigFolder(), separator);
    }
#endif
    game::createFolder(paths.configFolder);
    return paths;
}

} // namespace

QCoro::Task<> LauncherHomePageState::launchLuanti()
{
    co_await saveLocalConfig();

    const QString executable = co_await getEffectiveLuantiPath();
    m_luantiPathField->setText(executable);

    co_await saveLocalConfig();

    const QString login = m_playerNameField->text().trimmed();
    const QString password = m_passwordField->text();
    debug::registerSecret(password);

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

    const game::LaunchPaths paths = configurationPaths(executable);

    const QString hostText = m_hostField->text().trimmed();
    if (!hostText.isEmpty())
        m_luantiHost = hostText;
    if (const std::optional<qint64> port = backend::readInteger(m_portField->text().trimmed()))
        m_luantiPort = *port;
    const QString host = m_luantiHost;
    const qint64 port = m_luantiPort;

    game::writePrivateFile(paths.configFile, game::configFileContent(host, port, login, password));
    game::writePrivateFile(paths.passwordFile, game::passwordFileContent(password));

    const QStringList arguments = game::launchArguments(paths, host, port, login, password);

    // From here on a failure is shown to the user.
    m_statusMessage = game::launchingText(executable, arguments, paths);
    requestRepaint();

    try {
        co_await m_deps.processes->start(executable, arguments, paths.baseFolder);
    } catch (...) {
        m_statusMessage = game::startFailedText(describeCurrentException(), password);
        requestRepaint();
        co_return;
    }

    m_statusMessage = game::launchedText(login, host, port);
    m_presenceStatus = game::waitingForPresenceText();
    requestRepaint();

    if (!m_autoConnectVoice)
        co_return;
    try {
        co_await syncVoiceRoomWithLuanti();
    } catch (...) {
        // The check reports its own failures; whatever still escapes must not undo the launch.
        debug::line(QStringLiteral("Vérification de présence après lancement : %1").arg(describeCurrentException()));
    }
    startVoicePresencePolling();
}

} // namespace twc
