#pragma once

// Pure path logic of game discovery and launch. Every function works on path text
// alone (no file system access), so Windows rules are tested on every platform.

#include <QString>
#include <QStringList>

namespace twc::game {

// The path without its last name and the separators before it. Both "\" and "/"
// separate; trailing separators are ignored; a drive root ("C:\") or a network share
// ("\\server\share") stays whole; a path without a folder part gives ".".
QString parentFolder(const QString &path);

// The folder that holds the game's configuration folder: the executable's parent, or
// the parent of that when it is a "bin" folder (compared without regard to case).
QString baseFolder(const QString &executablePath);

// `folder`, one separator, `name`. No separator is added when `folder` already ends
// with one (a root), so "C:\" gives "C:\twc_config" and "/" gives "/twc_config".
QString joinPath(const QString &folder, const QString &name, QChar separator);

// The platform's separator for the paths the launcher builds itself.
QChar nativeSeparator();

// The fourteen bundle candidates of the Windows build, in probing order: the folder
// text followed directly by each suffix, not normalised.
QStringList windowsBundleCandidates(const QString &launcherFolder);

// The bundle candidates of the Linux build, in probing order.
QStringList linuxBundleCandidates(const QString &launcherFolder);

// The candidates of the running platform.
QStringList bundleCandidates(const QString &launcherFolder);

// Where Debian and the distributions built on it install their games ("/usr/games"),
// which is not on every PATH (root's, some desktops').
QStringList distributionGameFolders();

// Where a `luanti` or `minetest` executable is looked for on Linux: every absolute entry
// of the PATH value, then each of `alsoFolders` that PATH does not name, each folder once;
// "luanti" in all of them first, then "minetest". Empty and relative PATH entries are
// skipped, since they would depend on the working folder.
QStringList searchPathCandidates(const QString &pathVariable, const QStringList &alsoFolders);

} // namespace twc::game
