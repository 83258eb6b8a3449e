#pragma once

#include <QString>
#include <QStringList>

namespace twc {

// Stands for a secret in every text the user or the debug console sees.
inline const QString kMask = QStringLiteral("********");

// Replaces every occurrence of each non-empty secret by the mask. Longer secrets go
// first so that a secret containing another is masked whole.
QString maskSecrets(QString text, QStringList secrets);

} // namespace twc
