#include "game/launch_plan.h"

#include "game/game_paths.h"
#include "state/secrets.h"

namespace twc::game {

LaunchPaths launchPaths(const QString &executablePath, QChar separator)
{
    LaunchPaths paths;
    paths.baseFolder = baseFolder(executablePath);
    return withConfigFolder(paths, joinPath(paths.baseFolder, QStringLiteral("twc_config"), separator), separator);
}

LaunchPaths withConfigFolder(LaunchPaths paths, const QString &configFolder, QChar separator)
{
    paths.configFolder = configFolder;
    paths.configFile = joinPath(configFolder, QStringLiteral("minetest.conf"), separator);
    paths.passwordFile = joinPath(configFolder, QStringLiteral("tarnwick_password.txt"), separator);
    paths.logFile = joinPath(configFolder, QStringLiteral("tarnwick_luanti_debug.txt"), separator);
    return paths;
}

QByteArray configFileContent(const QString &host, qint64 port, const QString &login, const QString &password)
{
    const QString text = QStringLiteral("address = ") + host + QLatin1Char('\n')
                         + QStringLiteral("remote_port = ") + QString::number(port) + QLatin1Char('\n')
                         + QStringLiteral("name = ") + login + QLatin1Char('\n')
                         + QStringLiteral("password = ") + password + QLatin1Char('\n');
    return text.toUtf8();
}

QByteArray passwordFileContent(const QString &password)
{
    return password.toUtf8();
}

QStringList launchArguments(const LaunchPaths &paths, const QString &host, qint64 port, const QString &login)
{
    return {
        QStringLiteral("--config"), paths.configFile,
        QStringLiteral("--logfile"), paths.logFile,
        QStringLiteral("--info"),
        QStringLiteral("--go"),
        QStringLiteral("--address"), host,
        QStringLiteral("--port"), QString::number(port),
        QStringLiteral("--name"), login,
        QStringLiteral("--password-file"), paths.passwordFile,
    };
}

QString missingExecutableText(const QString &executablePath)
{
    return QStringLiteral("Luanti introuvable : ") + executablePath
           + QStringLiteral("\nWindows : le bundle doit contenir luanti\\bin\\luanti.exe ou "
                            "luanti-5.16.1-win32\\bin\\luanti.exe.\nLinux : le bundle doit contenir "
                            "luanti/luanti.AppImage.");
}

QString missingLoginText()
{
    return QStringLiteral("Login ou mot de passe Luanti manquant.");
}

QString launchingText(const QString &executablePath, const QStringList &arguments, const LaunchPaths &paths)
{
    return QStringLiteral("Lancement : ") + executablePath + QLatin1Char(' ') + arguments.join(QLatin1Char(' '))
           + QStringLiteral("\nConfig TWC : ") + paths.configFile
           + QStringLiteral("\nPassword file : ") + paths.passwordFile
           + QStringLiteral("\nLog : ") + paths.logFile;
}

QString launchedText(const QString &login, const QString &host, qint64 port)
{
    return QStringLiteral("Luanti lancé avec %1 sur %2:%3.").arg(login, host, QString::number(port));
}

QString startFailedText(const QString &error, const QString &password)
{
    return QStringLiteral("Erreur lancement Luanti : ") + SecretSet::maskWith(error, {password});
}

bool configInUserFolder(const ConfigPlacementFacts &facts)
{
    if (facts.foundOnSearchPath || !facts.baseOwnedAndWritable)
        return true;
    for (const QLatin1String system : {QLatin1String("/usr"), QLatin1String("/opt")}) {
        if (facts.baseFolder == system || facts.baseFolder.startsWith(system + QLatin1Char('/')))
            return true;
    }
    return false;
}

QString alreadyRunningText()
{
    return QStringLiteral("Luanti est déjà lancé.");
}

} // namespace twc::game
