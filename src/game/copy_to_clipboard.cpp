#include "state/launcher_home_page_state.h"

#include "state/debug_console.h"
#include "state/masking.h"

namespace twc {

QCoro::Task<> LauncherHomePageState::copyToClipboard(QString label, QString text)
{
    const bool secret = label == QStringLiteral("Mot de passe Luanti");
    if (secret)
        debug::registerSecret(text);

    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        m_statusMessage = label + QStringLiteral(" vide, rien à copier.");
        requestRepaint();
        co_return;
    }

    // A clipboard that refuses the text ends the copy here, leaving the status as it was.
    co_await m_deps.clipboard->setText(trimmed);

    m_statusMessage = label + QStringLiteral(" copié : ") + (secret ? kMask : trimmed);
    requestRepaint();
}

} // namespace twc
