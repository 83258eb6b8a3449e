#include "game/game_paths.h"

namespace twc::game {
namespace {

bool isSeparator(QChar c)
{
    return c == QLatin1Char('/') || c == QLatin1Char('\\');
}

bool isDriveLetter(QChar c)
{
    return (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('a') && c <= QLatin1Char('z'));
}

// Length of the root at the start of `path`: "C:\" (or "C:" alone), "\\server\share",
// a single leading separator, or nothing for a relative path.
qsizetype rootLength(const QString &path)
{
    const qsizetype n = path.size();
    if (n >= 2 && isDriveLetter(path[0]) && path[1] == QLatin1Char(':'))
        return (n >= 3 && isSeparator(path[2])) ? 3 : 2;
    if (n >= 2 && isSeparator(path[0]) && isSeparator(path[1])) {
        // Network path: the server and the share belong to the root.
        qsizetype i = 2;
        while (i < n && !isSeparator(path[i]))
            ++i; // server
        if (i == 2)
            return 1; // "//" without a server name: a plain root
        if (i < n)
            ++i; // separator between server and share
        while (i < n && !isSeparator(path[i]))
            ++i; // share
        return i;
    }
    if (n >= 1 && isSeparator(path[0]))
        return 1;
    return 0;
}

qsizetype withoutTrailingSeparators(const QString &text, qsizetype from, qsizetype end)
{
    while (end > from && isSeparator(text[end - 1]))
        --end;
    return end;
}

} // namespace

QString parentFolder(const QString &path)
{
    const qsizetype root = rootLength(path);
    const qsizetype end = withoutTrailingSeparators(path, root, path.size());
    qsizetype lastSeparator = -1;
    for (qsizetype i = end - 1; i >= root; --i) {
        if (isSeparator(path[i])) {
            lastSeparator = i;
            break;
        }
    }
    if (lastSeparator < 0)
        return root > 0 ? path.left(root) : QStringLiteral(".");
    const qsizetype parentEnd = withoutTrailingSeparators(path, root, lastSeparator);
    return parentEnd > root ? path.left(parentEnd) : path.left(root);
}

QString baseFolder(const QString &executablePath)
{
    const QString parent = parentFolder(executablePath);
    const QString lower = parent.toLower();
    if (lower.endsWith(QLatin1String("\\bin")) || lower.endsWith(QLatin1String("/bin")))
        return parentFolder(parent);
    return parent;
}

QString joinPath(const QString &folder, const QString &name, QChar separator)
{
    if (!folder.isEmpty() && isSeparator(folder.back()))
        return folder + name;
    return folder + separator + name;
}

QChar nativeSeparator()
{
#ifdef Q_OS_WIN
    return QLatin1Char('\\');
#else
    return QLatin1Char('/');
#endif
}

QStringList windowsBundleCandidates(const QString &launcherFolder)
{
    static const char *const suffixes[] = {
        "\\luanti\\bin\\luanti.exe",
        "\\luanti-5.16.1-win32\\bin\\luanti.exe",
        "\\luanti\\bin\\luanti-5.16.1.exe",
        "\\luanti-5.16.1-win32\\bin\\luanti-5.16.1.exe",
        "\\luanti.exe",
        "\\luanti-5.16.1.exe",
        "\\luanti-5.15.1.exe",
        "\\luanti\\luanti.exe",
        "\\luanti\\luanti-5.16.1.exe",
        "\\luanti\\luanti-5.15.1.exe",
        "\\luanti\\bin\\luanti-5.15.1.exe",
        "\\bin\\luanti.exe",
        "\\bin\\luanti-5.16.1.exe",
        "\\bin\\luanti-5.15.1.exe",
    };
    QStringList out;
    for (const char *suffix : suffixes)
        out.append(launcherFolder + QLatin1String(suffix));
    return out;
}

QStringList linuxBundleCandidates(const QString &launcherFolder)
{
    return {
        launcherFolder + QLatin1String("/luanti/luanti.AppImage"),
        launcherFolder + QLatin1String("/luanti/bin/luanti"),
        launcherFolder + QLatin1String("/bin/luanti"),
    };
}

QStringList bundleCandidates(const QString &launcherFolder)
{
#ifdef Q_OS_WIN
    return windowsBundleCandidates(launcherFolder);
#else
    return linuxBundleCandidates(launcherFolder);
#endif
}

QStringList distributionGameFolders()
{
    return {QStringLiteral("/usr/games")};
}

QStringList searchPathCandidates(const QString &pathVariable, const QStringList &alsoFolders)
{
    QStringList folders;
    for (const QString &entry : pathVariable.split(QLatin1Char(':')) + alsoFolders) {
        if (!entry.startsWith(QLatin1Char('/')))
            continue;
        QString folder = entry;
        while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
            folder.chop(1);
        if (!folders.contains(folder))
            folders.append(folder);
    }
    QStringList out;
    for (const QString name : {QStringLiteral("luanti"), QStringLiteral("minetest")}) {
        for (const QString &folder : folders)
            out.append(joinPath(folder, name, QLatin1Char('/')));
    }
    return out;
}

} // namespace twc::game
