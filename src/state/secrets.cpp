#include "state/secrets.h"

#include "state/masking.h"

#include <QUrl>

#include <nlohmann/json.hpp>

namespace twc {
namespace {

QString percentEncoded(const QString &text, const QByteArray &keep)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text, keep));
}

QString jsonEscaped(const QString &text)
{
    const std::string quoted = nlohmann::json(text.toStdString()).dump();
    return QString::fromStdString(quoted.substr(1, quoted.size() - 2));
}

} // namespace

SecretSet &SecretSet::current()
{
    // Never destroyed: the engine's threads may still log while the process exits.
    static SecretSet *instance = new SecretSet;
    return *instance;
}

QStringList SecretSet::formsOf(const QString &secret)
{
    if (secret.isEmpty())
        return {};
    QStringList forms{secret};
    const QString trimmed = secret.trimmed();
    if (!trimmed.isEmpty())
        forms << trimmed;
    // A query value keeps the unreserved characters and writes a space as '+' or %20; a path
    // component also keeps !~*'().
    const QString query = percentEncoded(secret, "-._~");
    forms << query << QString(query).replace(QStringLiteral("%20"), QStringLiteral("+"))
          << percentEncoded(secret, "-_.!~*'()") << jsonEscaped(secret);
    forms.removeDuplicates();
    return forms;
}

QString SecretSet::maskWith(const QString &text, const QStringList &secrets)
{
    QStringList forms;
    for (const QString &secret : secrets)
        forms << formsOf(secret);
    return maskSecrets(text, forms);
}

void SecretSet::add(Kind kind, const QString &secret)
{
    if (secret.trimmed().size() < 3)
        return;
    std::lock_guard lock(m_mutex);
    m_latest[int(kind)] = secret;
    for (const QString &form : formsOf(secret))
        m_forms.insert(form);
}

QString SecretSet::latest(Kind kind) const
{
    std::lock_guard lock(m_mutex);
    return m_latest[int(kind)];
}

QString SecretSet::mask(const QString &text) const
{
    std::lock_guard lock(m_mutex);
    return maskSecrets(text, QStringList(m_forms.begin(), m_forms.end()));
}

} // namespace twc
