#pragma once

// Shared pieces of the game tests: an environment that reports a chosen executable path
// and chosen variables (the seam through which tests place the launcher), the machine's
// files without the distribution's games, and a temporary launcher folder with helpers
// to lay out files in it.

#include "app/system_platform.h"
#include "game/game_paths.h"
#include "state/debug_console.h"
#include "state/platform.h"

#include <QCoro/QCoroTask>

#include <QDir>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>
#include <QTest>

#include <exception>

namespace twc::test {

// Runs a task to its end in a nested event loop and rethrows what escaped it (a failure
// inside QCoro::waitFor would otherwise leave the loop running for ever).
template<typename T>
T await(QCoro::Task<T> task)
{
    std::exception_ptr error;
    std::optional<T> value;
    QCoro::waitFor([](QCoro::Task<T> running, std::optional<T> &out, std::exception_ptr &failed) -> QCoro::Task<> {
        try {
            out = co_await std::move(running);
        } catch (...) {
            failed = std::current_exception();
        }
    }(std::move(task), value, error));
    if (error)
        std::rethrow_exception(error);
    return std::move(*value);
}

inline void await(QCoro::Task<> task)
{
    std::exception_ptr error;
    QCoro::waitFor([](QCoro::Task<> running, std::exception_ptr &failed) -> QCoro::Task<> {
        try {
            co_await std::move(running);
        } catch (...) {
            failed = std::current_exception();
        }
    }(std::move(task), error));
    if (error)
        std::rethrow_exception(error);
}

// Collects the debug console's lines while it lives.
class ConsoleCapture {
public:
    ConsoleCapture() { debug::setSink([this](const QString &line) { lines.append(line); }); }
    ~ConsoleCapture() { debug::setSink(nullptr); }
    ConsoleCapture(const ConsoleCapture &) = delete;
    ConsoleCapture &operator=(const ConsoleCapture &) = delete;
    QStringList lines;
};

class ChosenEnvironment final : public Environment {
public:
    QString executable;
    QHash<QString, QString> variables;

    std::optional<QString> variable(const QString &name) const override
    {
        const auto found = variables.constFind(name);
        if (found == variables.cend())
            return std::nullopt;
        return *found;
    }
    QString executablePath() const override { return executable; }
};

// The machine's own files, but for the distribution's games folders: the launcher then
// finds only the games a test lays out, whether or not this machine has Debian's game.
class FilesWithoutDistributionGames final : public FileSystem {
public:
    bool fileExistsBlocking(const QString &path) override { return !hidden(path) && m_files.fileExistsBlocking(path); }
    QCoro::Task<bool> fileExists(QString path) override
    {
        if (hidden(path))
            co_return false;
        const bool exists = co_await m_files.fileExists(path);
        co_return exists;
    }

private:
    static bool hidden(const QString &path)
    {
        for (const QString &folder : game::distributionGameFolders()) {
            if (path.startsWith(folder + QLatin1Char('/')))
                return true;
        }
        return false;
    }
    SystemFileSystem m_files;
};

// A launcher installed in "<tmp>/Tarnwick Dudevod" (a name with a space, as on Windows).
class LauncherFolder {
public:
    LauncherFolder() : m_launcher(m_root.path() + QStringLiteral("/Tarnwick Dudevod"))
    {
        QDir().mkpath(m_launcher);
    }

    QString root() const { return m_root.path(); }
    QString launcher() const { return m_launcher; }
    QString executable() const { return m_launcher + QStringLiteral("/tarnwick-dudevod"); }

    // "{root}" and "{launcher}" in a text stand for the two folders.
    QString expand(QString text) const
    {
        return text.replace(QStringLiteral("{launcher}"), m_launcher).replace(QStringLiteral("{root}"), root());
    }

    // Creates a file (and its folders) with the given mode.
    QString addFile(const QString &pattern, QFile::Permissions mode = QFile::ReadOwner | QFile::WriteOwner
                                                                      | QFile::ExeOwner) const
    {
        const QString path = expand(pattern);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot create %s", qPrintable(path));
        file.write("#!/bin/sh\n");
        file.close();
        file.setPermissions(mode);
        return path;
    }
    QString addFolder(const QString &pattern) const
    {
        const QString path = expand(pattern);
        QDir().mkpath(path);
        return path;
    }

private:
    QTemporaryDir m_root;
    QString m_launcher;
};

} // namespace twc::test
