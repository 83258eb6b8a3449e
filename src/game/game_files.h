#pragma once

// Blocking file steps of a launch. Each throws twc::Failure with the platform's text.

#include <QByteArray>
#include <QString>

namespace twc::game {

// Creates `folder` with its missing parents; nothing happens when it exists.
void createFolder(const QString &folder);

// Creates `folder` as createFolder does; on Linux the folder itself is then made the
// user's alone (0700), existing or not, so that what the game rewrites inside stays private.
void createPrivateFolder(const QString &folder);

// Whether the user owns `folder` and may write in it (Linux; always true elsewhere).
bool ownedAndWritable(const QString &folder);

// Writes `content` as the whole file, replacing what was there. The file holds a password
// in the clear (the game reads it there), so on Linux it is made readable by the user
// alone before any byte is written.
void writePrivateFile(const QString &path, const QByteArray &content);

// Makes sure `path` exists for the game to append to, keeping what an earlier game wrote.
// The game's log repeats its configuration, so on Linux it is made the user's alone
// (0600), as the files the launcher writes are.
void createPrivateLog(const QString &path);

// The per-user folder used on Linux when the game lies in a folder the user cannot
// write to (a distribution's game under /usr): <data home>/<company>/<product>/twc_config.
QString userConfigFolder();

} // namespace twc::game
