#pragma once

#include <QString>
#include <QStringList>

namespace twc {

// Stands for a secret in every text the user or the debug console sees.
inline const QString kMask = QStringLiteral("********");

// Replaces every occurrence of each non-empty secret by the mask: each run of text covered
// by occurrences (overlapping, nested or side by side) becomes one mask.
QString maskSecrets(QString text, QStringList secrets);

} // namespace twc
