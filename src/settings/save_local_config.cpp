#include "state/launcher_home_page_state.h"

#include "settings/local_settings.h"
#include "state/failure.h"

namespace twc {

// Writes every setting from the page state, one key after the other. Each value is read
// when its own step begins, so a field changed during an earlier write is saved as it is
// now. Shows nothing; an unreadable settings file throws before anything is written.
QCoro::Task<> LauncherHomePageState::saveLocalConfig()
{
    const std::shared_ptr<LocalSettings> settings = m_deps.settings;
    if (!settings)
        throw Failure(QStringLiteral("aucun stockage de réglages"));
    namespace keys = settings_keys;

    co_await settings->obtain();
    co_await settings->writeText(keys::token, m_tokenField->text().trimmed());
    co_await settings->writeText(keys::playerName, m_playerNameField->text().trimmed());
    co_await settings->writeText(keys::luantiPassword, m_passwordField->text());
    co_await settings->writeText(keys::luantiPath, m_luantiPathField->text().trimmed());
    co_await settings->writeFlag(keys::autoConnectVoice, m_autoConnectVoice);
    co_await settings->writeText(keys::luantiHost, m_hostField->text().trimmed());
    co_await settings->writeText(keys::luantiPort, m_portField->text().trimmed());
    // An unset device leaves the id saved earlier in place.
    if (m_selectedInputDeviceId)
        co_await settings->writeText(keys::audioInputDeviceId, *m_selectedInputDeviceId);
    if (m_selectedOutputDeviceId)
        co_await settings->writeText(keys::audioOutputDeviceId, *m_selectedOutputDeviceId);
}

} // namespace twc
