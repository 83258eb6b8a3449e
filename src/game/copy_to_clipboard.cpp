#include "game/luanti_game.h"

#include "state/secrets.h"
#include "state/masking.h"

namespace twc {

QCoro::Task<> LuantiGame::copyToClipboard(QString label, QString text, bool secret)
{
    if (secret)
        SecretSet::current().add(SecretSet::Kind::GamePassword, text);

    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        m_page.showStatus(label + QStringLiteral(" vide, rien à copier."));
        co_return;
    }

    // A clipboard that refuses the text ends the copy here, leaving the status as it was.
    co_await m_deps.clipboard->setText(trimmed);

    m_page.showStatus(label + QStringLiteral(" copié : ") + (secret ? kMask : trimmed));
}

} // namespace twc
