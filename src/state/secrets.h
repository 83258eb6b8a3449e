#pragma once

// The secrets of the moment (event token, game password, media access token) and every
// form a secret takes in a text: as typed, trimmed, percent-encoded as a query value or as
// a path component, and escaped inside a JSON string. Every masking goes through here.
//
// Threading: current() is shared by the UI thread and the threads that log (the engine's).

#include <QSet>
#include <QString>
#include <QStringList>

#include <mutex>

namespace twc {

class SecretSet {
public:
    enum class Kind { EventToken, GamePassword, MediaToken };

    // The process's secrets: what the diagnostics mask.
    static SecretSet &current();

    // Remembers `secret` (and its forms) for as long as the process runs: a secret that is
    // replaced may still be quoted by a late line. Secrets under three characters are not
    // kept, since masking them would garble every line and protect nothing.
    void add(Kind kind, const QString &secret);
    QString latest(Kind kind) const;
    // `text` with every form of every secret added so far masked.
    QString mask(const QString &text) const;

    // The forms of one secret, the secret itself first; empty for an empty secret.
    static QStringList formsOf(const QString &secret);
    // `text` with every form of each of `secrets` masked.
    static QString maskWith(const QString &text, const QStringList &secrets);

private:
    mutable std::mutex m_mutex;
    QSet<QString> m_forms;
    QString m_latest[3];
};

} // namespace twc
