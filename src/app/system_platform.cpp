#include "app/system_platform.h"

#include "state/failure.h"

#include <QClipboard>
#include <QFile>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#if defined(Q_OS_WIN)
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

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
    // Kept out of the co_await operand: g++ 12 destroys a capturing lambda there twice
    // (GCC bug 101367).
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

namespace {

#if defined(Q_OS_LINUX)
class WatchedProcess final : public StartedProcess {
public:
    explicit WatchedProcess(qint64 pid)
        : m_pid(pid)
        , m_fd(int(::syscall(SYS_pidfd_open, pid_t(pid), 0)))
    {
    }
    ~WatchedProcess() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool running() const override
    {
        if (m_fd < 0) // a kernel without pidfd (before 5.3): the id is all there is
            return ::kill(pid_t(m_pid), 0) == 0 || errno == EPERM;
        pollfd watch{m_fd, POLLIN, 0};
        if (::poll(&watch, 1, 0) != 0)
            return false; // readable once every thread has ended
        // A game whose main thread has quit while a last thread hangs in a driver is gone
        // for its user: a zombie leader counts as ended. (The id cannot be reused before
        // the process is reaped, and a reaped one makes the descriptor readable.)
        QFile stat(QStringLiteral("/proc/%1/stat").arg(m_pid));
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        return close < 0 || close + 2 >= line.size() || (line.at(close + 2) != 'Z' && line.at(close + 2) != 'X');
    }

private:
    qint64 m_pid;
    int m_fd;
};
#elif defined(Q_OS_WIN)
class WatchedProcess final : public StartedProcess {
public:
    explicit WatchedProcess(qint64 pid)
        : m_handle(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid)))
    {
    }
    ~WatchedProcess() override
    {
        if (m_handle)
            ::CloseHandle(m_handle);
    }
    bool running() const override { return m_handle && ::WaitForSingleObject(m_handle, 0) == WAIT_TIMEOUT; }

private:
    HANDLE m_handle;
};
#else
class WatchedProcess final : public StartedProcess {
public:
    explicit WatchedProcess(qint64 pid) : m_pid(pid) {}
    bool running() const override { return ::kill(pid_t(m_pid), 0) == 0 || errno == EPERM; }

private:
    qint64 m_pid;
};
#endif

} // namespace

QCoro::Task<std::shared_ptr<StartedProcess>> DetachedProcessStarter::start(QString program, QStringList arguments,
                                                                          QString workingFolder)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setWorkingDirectory(workingFolder);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    qint64 pid = 0;
    if (!process.startDetached(&pid))
        throw Failure(process.errorString());
    co_return std::make_shared<WatchedProcess>(pid);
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
