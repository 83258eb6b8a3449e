#include "game/game_files.h"

#include "state/failure.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <filesystem>
#include <system_error>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace twc::game {
namespace {

std::filesystem::path toFsPath(const QString &path)
{
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

[[noreturn]] void fail(const QString &path, const QString &platformText)
{
    throw Failure(path + QStringLiteral(" : ") + platformText);
}

} // namespace

void createFolder(const QString &folder)
{
    std::error_code error;
    std::filesystem::create_directories(toFsPath(folder), error);
    if (error)
        fail(folder, QString::fromLocal8Bit(error.message()));
    if (!QFileInfo(folder).isDir())
        fail(folder, QString::fromLocal8Bit(std::make_error_code(std::errc::not_a_directory).message()));
}

void createPrivateFolder(const QString &folder)
{
    createFolder(folder);
#ifdef Q_OS_UNIX
    std::error_code error;
    std::filesystem::permissions(toFsPath(folder), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, error);
    if (error)
        fail(folder, QString::fromLocal8Bit(error.message()));
#endif
}

bool ownedAndWritable(const QString &folder)
{
#ifdef Q_OS_UNIX
    const QFileInfo info(folder);
    return info.isDir() && info.ownerId() == ::geteuid() && ::access(QFile::encodeName(folder).constData(), W_OK) == 0;
#else
    Q_UNUSED(folder);
    return true;
#endif
}

void writePrivateFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
#ifdef Q_OS_UNIX
    const QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner;
    // An existing file keeps its mode on open: narrow it before the new content lands.
    if (file.exists() && !file.setPermissions(ownerOnly))
        fail(path, file.errorString());
    const bool opened = file.open(QIODevice::WriteOnly | QIODevice::Truncate, ownerOnly);
#else
    const bool opened = file.open(QIODevice::WriteOnly | QIODevice::Truncate);
#endif
    if (!opened)
        fail(path, file.errorString());
    if (file.write(content) != content.size() || !file.flush())
        fail(path, file.errorString());
    file.close();
    if (file.error() != QFileDevice::NoError)
        fail(path, file.errorString());
}

void createPrivateLog(const QString &path)
{
    QFile file(path);
#ifdef Q_OS_UNIX
    const QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner;
    if (file.exists() && !file.setPermissions(ownerOnly))
        fail(path, file.errorString());
    // The game opens its log for appending and keeps the mode it finds.
    const bool opened = file.open(QIODevice::Append, ownerOnly);
#else
    const bool opened = file.open(QIODevice::Append);
#endif
    if (!opened)
        fail(path, file.errorString());
}

QString userConfigFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QLatin1Char('/')
           + QStringLiteral(TWC_COMPANY_NAME) + QLatin1Char('/') + QStringLiteral(TWC_PRODUCT_NAME)
           + QStringLiteral("/twc_config");
}

} // namespace twc::game
