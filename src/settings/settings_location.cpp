#include "settings/settings_location.h"

#include "settings/local_settings.h"

#include <QDir>

#ifdef Q_OS_WIN
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <string>
#include <vector>

#pragma comment(lib, "version.lib")
#pragma comment(lib, "shell32.lib")
#pragma comment(lib, "ole32.lib")
#endif

namespace twc::settings_location {

std::optional<QString> cleanFolderName(const QString &name)
{
    static const QString forbidden = QStringLiteral("<>:\"/\\|?*");
    QString cleaned = name;
    for (QChar &c : cleaned) {
        if (forbidden.contains(c))
            c = u'_';
    }
    while (!cleaned.isEmpty() && cleaned.back().isSpace())
        cleaned.chop(1);
    while (cleaned.endsWith(u'.'))
        cleaned.chop(1);
    constexpr qsizetype kMaxLength = 255;
    if (cleaned.size() > kMaxLength) {
        qsizetype cut = kMaxLength;
        // Half a surrogate pair is no character at all.
        if (cleaned.at(cut - 1).isHighSurrogate())
            --cut;
        cleaned.truncate(cut);
    }
    if (cleaned.isEmpty())
        return std::nullopt;
    return cleaned;
}

QString settingsFilePath(const QString &baseFolder, const QString &rawCompany,
                         const QString &rawProduct, const QString &executableBaseName)
{
    QString folder = QDir::fromNativeSeparators(baseFolder);
    while (folder.size() > 1 && folder.endsWith(u'/'))
        folder.chop(1);
    if (const auto company = cleanFolderName(rawCompany))
        folder += u'/' + *company;
    std::optional<QString> product = cleanFolderName(rawProduct);
    if (!product)
        product = cleanFolderName(executableBaseName);
    if (product)
        folder += u'/' + *product;
    return folder + u'/' + kSettingsFileName;
}

QString xdgConfigFolder(const QString &xdgConfigHome, const QString &home)
{
    // The XDG rules ignore a relative value.
    if (!xdgConfigHome.isEmpty() && QDir::isAbsolutePath(xdgConfigHome))
        return xdgConfigHome;
    return QDir(home).filePath(QStringLiteral(".config"));
}

#ifdef Q_OS_WIN
QString roamingAppDataFolder()
{
    PWSTR path = nullptr;
    const HRESULT result = SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &path);
    QString folder;
    if (SUCCEEDED(result) && path)
        folder = QString::fromWCharArray(path);
    CoTaskMemFree(path);
    if (folder.isEmpty())
        folder = qEnvironmentVariable("APPDATA");
    return QDir::fromNativeSeparators(folder);
}

VersionNames executableVersionNames(const QString &executablePath)
{
    const std::wstring path = QDir::toNativeSeparators(executablePath).toStdWString();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0)
        return {};
    std::vector<BYTE> block(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data()))
        return {};

    const auto lookup = [&block](const wchar_t *name) -> QString {
        // US English (0409) with code page 1252 (04E4), then with Unicode (04B0).
        for (const wchar_t *table : {L"040904E4", L"040904B0"}) {
            const std::wstring query = std::wstring(L"\\StringFileInfo\\") + table + L"\\" + name;
            LPVOID value = nullptr;
            UINT length = 0;
            if (!VerQueryValueW(block.data(), query.c_str(), &value, &length) || !value || length == 0)
                continue;
            QString text = QString::fromWCharArray(static_cast<const wchar_t *>(value), int(length));
            const qsizetype end = text.indexOf(QChar(u'\0'));
            if (end >= 0)
                text.truncate(end);
            if (!text.isEmpty())
                return text;
        }
        return {};
    };
    return {lookup(L"CompanyName"), lookup(L"ProductName")};
}
#endif

} // namespace twc::settings_location
