#pragma once

// Blocking file steps of a launch. Each throws twc::Failure with the platform's text.

#include <QByteArray>
#include <QString>

namespace twc::game {

// Creates `folder` with its missing parents; nothing happens when it exists.
void createFolder(const QString &folder);

// Whether the launcher can create `folder` (with its parents) and write into it.
bool canUseFolder(const QString &folder);

// Writes `content` as the whole file, replacing what was there. The file holds a password
// in the clear (the game reads it there), so on Linux it is made readable by the user
// alone before any byte is written.
void writePrivateFile(const QString &path, const QByteArray &content);

// The per-user folder used on Linux when the game lies in a folder the user cannot
// write to (a distribution's game under /usr): <data home>/<company>/<product>/twc_config.
QString userConfigFolder();

} // namespace twc::game
