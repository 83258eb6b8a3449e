#pragma once

// Where the settings file lives.
//
// Windows: <RoamingAppData>/<CompanyName>/<ProductName>/settings.json, both names from the
// executable's version information. Elsewhere: <XDG config folder>/<company>/<product>/
// settings.json with the build-time names. Either way each name is cleaned into something
// Windows accepts as a folder name; an empty result counts as missing: a missing product
// becomes the executable's base name, a missing company drops its level.

#include <QString>

#include <optional>

namespace twc::settings_location {

// The nine characters Windows forbids become '_', then trailing white space and then
// trailing full stops are dropped, then the name is cut to 255 UTF-16 units (never inside
// a surrogate pair). Nothing left gives nullopt.
std::optional<QString> cleanFolderName(const QString &name);

// baseFolder/[company/]product/settings.json from the raw (uncleaned) names.
QString settingsFilePath(const QString &baseFolder, const QString &rawCompany,
                         const QString &rawProduct, const QString &executableBaseName);

// $XDG_CONFIG_HOME when it is an absolute path, else <home>/.config.
QString xdgConfigFolder(const QString &xdgConfigHome, const QString &home);

#ifdef Q_OS_WIN
struct VersionNames {
    QString company; // empty when the version information has none
    QString product;
};
// The user's roaming application-data folder (the RoamingAppData known folder).
QString roamingAppDataFolder();
// CompanyName and ProductName of the US-English string table, code page 1252 first, then
// Unicode.
VersionNames executableVersionNames(const QString &executablePath);
#endif

} // namespace twc::settings_location
