#pragma once

// The one way diagnostics leave the program. Every line goes through Qt's logging, in a
// category per subsystem, and one message handler masks every current secret (see
// SecretSet) before anything is written: to stderr, and to the diagnostics file that a
// user can send (a Windows GUI program has no console). Qt's own messages pass through
// the same handler.

#include <QLoggingCategory>
#include <QString>

#include <functional>

Q_DECLARE_LOGGING_CATEGORY(lcTwc)
Q_DECLARE_LOGGING_CATEGORY(lcBackend)
Q_DECLARE_LOGGING_CATEGORY(lcVoice)
Q_DECLARE_LOGGING_CATEGORY(lcEngine)
Q_DECLARE_LOGGING_CATEGORY(lcGame)
Q_DECLARE_LOGGING_CATEGORY(lcSettings)

namespace twc::debug {

// One line in the category (lcTwc when none is named).
void line(const QString &text);
void line(const QLoggingCategory &category, const QString &text);
void warning(const QLoggingCategory &category, const QString &text);

// Tests capture the lines of our own categories; nullptr restores normal output.
void setSink(std::function<void(const QString &)> sink);

// The diagnostics file: appended to across restarts, rotated at kRotateBytes into
// "<name>.1" (the older one dropped), so at most about twice that is kept.
inline constexpr qint64 kRotateBytes = 2 * 1024 * 1024;
void openDiagnosticsFile(const QString &path);
QString diagnosticsFilePath();
// The last `count` lines of the file (the rotated one first when needed), masked again
// with the secrets known now.
QString lastDiagnosticLines(int count);

} // namespace twc::debug
