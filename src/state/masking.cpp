#include "state/masking.h"

#include <algorithm>

namespace twc {

QString maskSecrets(QString text, QStringList secrets)
{
    secrets.removeAll(QString());
    std::sort(secrets.begin(), secrets.end(),
              [](const QString &a, const QString &b) { return a.size() > b.size(); });
    for (const QString &secret : secrets)
        text.replace(secret, kMask);
    return text;
}

} // namespace twc
