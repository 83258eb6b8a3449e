#include "game/luanti_game.h"

#include "game/game_paths.h"
#include "settings/local_settings.h"
#include "state/debug_console.h"
#include "state/failure.h"

#include <QDir>
#include <QFileInfo>

namespace twc {
namespace {

QString launcherFolder(const Environment &environment)
{
    QString executable = environment.executablePath();
#ifdef Q_OS_WIN
    // Qt reports "/"; the candidates are built on the folder as Windows writes it.
    executable = QDir::toNativeSeparators(executable);
#endif
    return game::parentFolder(executable);
}

} // namespace

QString LuantiGame::detectBundledLuantiPath()
{
    const QStringList candidates = game::bundleCandidates(launcherFolder(*m_deps.environment));
    for (const QString &candidate : candidates) {
        if (m_deps.files->fileExistsBlocking(candidate))
            return candidate;
    }
    return candidates.constFirst();
}

// Each co_await stands in a statement of its own: g++ 12 fails on one inside a condition.
QCoro::Task<QString> LuantiGame::getEffectiveLuantiPath()
{
    // Nothing is cached: each call looks at every source afresh.
    const QString fromEnvironment =
        m_deps.environment->variable(QStringLiteral("TARNWICK_LUANTI_PATH")).value_or(QString()).trimmed();
    if (!fromEnvironment.isEmpty()) {
        const bool exists = co_await m_deps.files->fileExists(fromEnvironment);
        if (exists)
            co_return fromEnvironment;
    }

    const QString bundlePath = detectBundledLuantiPath();
    if (!bundlePath.trimmed().isEmpty()) {
        const bool exists = co_await m_deps.files->fileExists(bundlePath);
        if (exists)
            co_return bundlePath;
    }

    if (m_deps.settings) {
        // An unreadable settings file reaches the caller; a value of the wrong type does not.
        co_await m_deps.settings->obtain();
        std::optional<QString> saved;
        try {
            saved = co_await m_deps.settings->readText(settings_keys::luantiPath);
        } catch (const Failure &failure) {
            // A hand-edited value of another type is no path: the next source decides.
            debug::line(lcGame(), failure.description());
        }
        const QString trimmed = saved.value_or(QString()).trimmed();
        if (!trimmed.isEmpty()) {
            const bool exists = co_await m_deps.files->fileExists(trimmed);
            if (exists)
                co_return trimmed;
        }
    }

#ifndef Q_OS_WIN
    // A game installed by the distribution is ready without any configuration, even where
    // its folder is not on the PATH.
    const QString searchPath = m_deps.environment->variable(QStringLiteral("PATH")).value_or(QString());
    for (const QString &candidate : game::searchPathCandidates(searchPath, game::distributionGameFolders())) {
        const bool exists = co_await m_deps.files->fileExists(candidate);
        if (exists && QFileInfo(candidate).isExecutable())
            co_return candidate;
    }
#endif

    co_return bundlePath;
}

} // namespace twc
