#include "state/launcher_home_page_state.h"

#include "settings/local_settings.h"
#include "state/failure.h"

#include <QCoro/QCoroSignal>

namespace twc {

// Writes every setting from the page state in one go (see LocalSettings::writeAll). Values
// are read when the save begins, after a restore under way has ended, so that a value never
// restored is never written back. Shows nothing but a credential store that refused the
// secrets, once; an unreadable settings file throws before anything is written.
QCoro::Task<> LauncherHomePageState::saveLocalConfig()
{
    const std::shared_ptr<LocalSettings> settings = m_deps.settings;
    if (!settings)
        throw Failure(QStringLiteral("aucun stockage de réglages"));
    if (m_restoring)
        co_await qCoro(this, &LauncherHomePageState::restoreEnded);
    namespace keys = settings_keys;

    QList<std::pair<QString, QVariant>> values{
        {keys::token, m_tokenField->text().trimmed()},
        {keys::playerName, m_playerNameField->text().trimmed()},
        {keys::luantiPassword, m_passwordField->text()},
        {keys::luantiPath, m_luantiPathField->text().trimmed()},
        {keys::autoConnectVoice, m_autoConnectVoice},
        {keys::luantiHost, m_hostField->text().trimmed()},
        {keys::luantiPort, m_portField->text().trimmed()},
    };
    // An unset device leaves the id saved earlier in place.
    if (m_selectedInputDeviceId)
        values.append({keys::audioInputDeviceId, *m_selectedInputDeviceId});
    if (m_selectedOutputDeviceId)
        values.append({keys::audioOutputDeviceId, *m_selectedOutputDeviceId});
    if (m_sessionToken)
        values.append({keys::sessionToken, *m_sessionToken});
    if (!m_savedWindowGeometry.isEmpty())
        values.append({keys::windowGeometry, m_savedWindowGeometry});
    co_await settings->writeAll(std::move(values));

    if (settings->takeStoreRefusal()) {
        const QString unavailable = QStringLiteral(
            "Trousseau du système indisponible : le token et le mot de passe ne seront pas mémorisés.");
        m_statusMessage = m_statusMessage.isEmpty() || m_statusMessage == QStringLiteral("Prêt.")
                              ? unavailable
                              : m_statusMessage + QLatin1Char('\n') + unavailable;
        requestRepaint();
    }
}

} // namespace twc
