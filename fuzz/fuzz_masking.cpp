// Masking of texts: maskSecrets, and maskedBody on any text (not only JSON).
// Input: secrets and text separated by NUL bytes: "s1\0s2\0text" (UTF-8).

#include "backend/reply_reading.h"
#include "fuzz_check.h"
#include "state/masking.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    QList<QByteArray> parts = input.split('\0');
    const QString text = QString::fromUtf8(parts.takeLast());
    QStringList secrets;
    for (const QByteArray &part : parts)
        secrets.append(QString::fromUtf8(part));

    const QString masked = twc::maskSecrets(text, secrets);
    QStringList forms;
    for (const QString &secret : secrets) {
        // A secret holding '*' can reappear next to the mask's own asterisks.
        if (secret.isEmpty() || secret.contains(u'*'))
            continue;
        FUZZ_CHECK(!masked.contains(secret), QStringLiteral("a secret survived: %1").arg(secret));
        forms += twc::backend::tokenForms(secret);
    }
    if (!secrets.isEmpty() && !secrets.first().isEmpty() && !secrets.first().contains(u'*')) {
        const QStringList tokenForms = twc::backend::tokenForms(secrets.first());
        const QString body = twc::backend::maskedBody(text, tokenForms);
        for (const QString &form : tokenForms)
            if (!form.contains(u'*'))
                FUZZ_CHECK(!body.contains(form), QStringLiteral("a token form survived in a body: %1").arg(form));
    }
    return 0;
}
