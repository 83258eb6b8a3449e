#pragma once

// Pure logic of one game launch: the paths derived from the executable, the two files
// written for the game, the argument vector and the texts that describe the launch.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace twc::game {

struct LaunchPaths {
    QString baseFolder;   // working folder of the game
    QString configFolder; // "twc_config" in the base folder
    QString configFile;
    QString passwordFile;
    QString logFile;
};

// The paths of a launch of `executablePath`, joined with `separator`.
LaunchPaths launchPaths(const QString &executablePath, QChar separator);
// The same four paths below another configuration folder.
LaunchPaths withConfigFolder(LaunchPaths paths, const QString &configFolder, QChar separator);

// "minetest.conf": four lines, each ended by a line feed, in UTF-8.
QByteArray configFileContent(const QString &host, qint64 port, const QString &login, const QString &password);
// "tarnwick_password.txt": the password alone, no line ending, in UTF-8.
QByteArray passwordFileContent(const QString &password);

// The fourteen entries handed to the game. The password travels in the password file
// alone: a command line is readable by every local user.
QStringList launchArguments(const LaunchPaths &paths, const QString &host, qint64 port, const QString &login);

// Where a Linux launch keeps the game's configuration.
struct ConfigPlacementFacts {
    QString baseFolder;
    bool foundOnSearchPath = false;  // the game came from PATH (the distribution's)
    bool baseOwnedAndWritable = false; // the user owns the base folder and may write in it
};
// True when the configuration goes to the user's data folder instead of beside the game:
// a game from PATH, one under /usr or /opt, or one in a folder that is not the user's.
bool configInUserFolder(const ConfigPlacementFacts &facts);

// Status texts.
QString missingExecutableText(const QString &executablePath);
QString missingLoginText();
// The command line, then the three files.
QString launchingText(const QString &executablePath, const QStringList &arguments, const LaunchPaths &paths);
QString launchedText(const QString &login, const QString &host, qint64 port);
// `error` with every occurrence of the password masked.
QString startFailedText(const QString &error, const QString &password);
QString alreadyRunningText();

} // namespace twc::game
