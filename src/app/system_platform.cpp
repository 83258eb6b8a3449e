#include "app/system_platform.h"

#include "state/failure.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

namespace twc {

bool SystemFileSystem::fileExistsBlocking(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    return info.exists() && info.isFile();
}

QCoro::Task<bool> SystemFileSystem::fileExists(QString path)
{
    // Kept out of the co_await operand: g++ 12 destroys a capturing lambda there twice.
    QFuture<bool> probe = QtConcurrent::run([path] {
        if (path.isEmpty())
            return false;
        const QFileInfo info(path);
        return info.exists() && info.isFile();
    });
    co_return co_await probe;
}

std::optional<QString> SystemEnvironment::variable(const QString &name) const
{
    // QProcessEnvironment matches names case-insensitively on Windows, as the OS does.
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!env.contains(name))
        return std::nullopt;
    return env.value(name);
}

QString SystemEnvironment::executablePath() const
{
    return QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
}

QCoro::Task<void> DetachedProcessStarter::start(QString program, QStringList arguments, QString workingFolder)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setWorkingDirectory(workingFolder);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    if (!process.startDetached())
        throw Failure(process.errorString());
    co_return;
}

QCoro::Task<void> SystemClipboard::setText(QString text)
{
    QClipboard *clipboard = qobject_cast<QGuiApplication *>(QCoreApplication::instance())
                                ? QGuiApplication::clipboard()
                                : nullptr;
    if (!clipboard)
        throw Failure(QStringLiteral("no clipboard"));
    clipboard->setText(text, QClipboard::Clipboard);
    if (clipboard->text(QClipboard::Clipboard) != text)
        throw Failure(QStringLiteral("the clipboard did not take the text"));
    co_return;
}

} // namespace twc
