#include "state/masking.h"

#include <algorithm>
#include <vector>

namespace twc {

QString maskSecrets(QString text, QStringList secrets)
{
    // Every character inside an occurrence of any secret, found in the text as given, goes;
    // each run of them becomes one mask. One pass over the original: a mask is never masked
    // again (a secret of asterisks, repeated, made the text grow without end), and secrets
    // that overlap leave nothing of either between them.
    std::vector<bool> hidden;
    for (const QString &secret : secrets) {
        if (secret.isEmpty())
            continue;
        qsizetype covered = 0; // this secret's occurrences so far end here
        for (qsizetype at = text.indexOf(secret); at >= 0; at = text.indexOf(secret, at + 1)) {
            if (hidden.empty())
                hidden.assign(std::size_t(text.size()), false);
            const qsizetype end = at + secret.size();
            std::fill(hidden.begin() + std::max(at, covered), hidden.begin() + end, true);
            covered = end;
        }
    }
    if (hidden.empty())
        return text;
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!hidden[std::size_t(i)])
            out += text[i];
        else if (i == 0 || !hidden[std::size_t(i - 1)])
            out += kMask;
    }
    return out;
}

} // namespace twc
