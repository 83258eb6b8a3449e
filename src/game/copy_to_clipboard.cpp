#include "state/launcher_home_page_state.h"

#include "state/debug_console.h"
#include "state/secrets.h"
#include "state/failure.h"
#include "state/masking.h"

namespace twc {

namespace {
// Enough for the last few minutes of an evening, small enough to paste in a message.
constexpr int kDiagnosticLines = 300;
} // namespace

QCoro::Task<> LauncherHomePageState::copyToClipboard(QString label, QString text, bool secret)
{
    if (secret)
        SecretSet::current().add(SecretSet::Kind::GamePassword, text);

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

QCoro::Task<> LauncherHomePageState::copyDiagnostics()
{
    const QString lines = debug::lastDiagnosticLines(kDiagnosticLines);
    if (lines.isEmpty()) {
        m_statusMessage = QStringLiteral("Diagnostic vide, rien à copier.");
        requestRepaint();
        co_return;
    }
    try {
        co_await m_deps.clipboard->setText(lines);
    } catch (...) {
        m_statusMessage = QStringLiteral("Erreur copie du diagnostic : ") + describeCurrentException();
        requestRepaint();
        co_return;
    }
    m_statusMessage = QStringLiteral("Diagnostic copié (%1 lignes).").arg(lines.count(QLatin1Char('\n')) + 1);
    requestRepaint();
}

} // namespace twc
