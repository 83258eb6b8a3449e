#include "state/debug_console.h"

#include "state/masking.h"

#include <QSet>
#include <QUrl>

#include <cstdio>
#include <mutex>

namespace twc::debug {
namespace {

struct Console {
    std::mutex mutex; // engine log lines may arrive from other threads
    QSet<QString> secrets;
    std::function<void(const QString &)> sink;
};

Console &console()
{
    static Console instance;
    return instance;
}

QString percentEncoded(const QString &text, const QByteArray &keep)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text, keep));
}

} // namespace

void registerSecret(const QString &secret)
{
    // One- and two-character "secrets" would turn every such letter of every line into the
    // mask; they protect nothing and make the console unreadable.
    if (secret.trimmed().size() < 3)
        return;
    Console &c = console();
    std::lock_guard lock(c.mutex);
    c.secrets.insert(secret);
    // The forms a secret takes in request addresses and in logged URLs.
    c.secrets.insert(percentEncoded(secret, "-._~"));
    c.secrets.insert(percentEncoded(secret, "-._~").replace(QStringLiteral("%20"), QStringLiteral("+")));
    c.secrets.insert(percentEncoded(secret, "-_.!~*'()"));
    const QString trimmed = secret.trimmed();
    if (!trimmed.isEmpty() && trimmed != secret)
        c.secrets.insert(trimmed);
}

void setSink(std::function<void(const QString &)> sink)
{
    Console &c = console();
    std::lock_guard lock(c.mutex);
    c.sink = std::move(sink);
}

void line(const QString &text)
{
    Console &c = console();
    std::lock_guard lock(c.mutex);
    const QString masked = maskSecrets(text, QStringList(c.secrets.begin(), c.secrets.end()));
    if (c.sink) {
        c.sink(masked);
        return;
    }
    const QByteArray bytes = masked.toUtf8();
    std::fprintf(stderr, "%s\n", bytes.constData());
    std::fflush(stderr);
}

} // namespace twc::debug
