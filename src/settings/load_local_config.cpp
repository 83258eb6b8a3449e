// Puts back at start-up what the user had saved in an earlier run.

#include "state/launcher_home_page_state.h"

#include "settings/local_settings.h"

#include <QJsonObject>
#include <QScopeGuard>

#include <algorithm>

namespace twc {

// A settings file that cannot be read ends the restore; the detached runner started by
// initState writes the failure to the debug console. A member of the wrong type only
// loses its own value.
QCoro::Task<> LauncherHomePageState::loadLocalConfig()
{
    m_restoring = true;
    const auto endRestore = [this] {
        if (!std::exchange(m_restoring, false))
            return;
        Q_EMIT restoreEnded();
    };
    const auto ended = qScopeGuard(endRestore);
    std::shared_ptr<LocalSettings> settings = m_deps.settings;
    co_await settings->obtain();
    const QString path = co_await getEffectiveLuantiPath();
    const LocalSettings::Values saved = co_await settings->readAll();
    namespace keys = settings_keys;
    const auto text = [&saved](const QString &key) -> std::optional<QString> {
        const auto found = saved.constFind(key);
        return found == saved.cend() ? std::nullopt : std::optional<QString>(found->toString());
    };

    m_hostField->setText(text(keys::luantiHost).value_or(m_luantiHost));
    m_portField->setText(text(keys::luantiPort).value_or(QString::number(m_luantiPort)));
    const std::optional<QString> token = text(keys::token);
    m_tokenField->setText(token.value_or(QString()));
    // The session resumes with the token last accepted; a file from before it was kept
    // has only the field's text. A preparation that ended meanwhile wins over both.
    const QString resumed = text(keys::sessionToken).value_or(token.value_or(QString())).trimmed();
    if (!resumed.isEmpty() && !m_sessionToken)
        m_sessionToken = resumed;
    m_playerNameField->setText(text(keys::playerName).value_or(QString()));
    m_passwordField->setText(text(keys::luantiPassword).value_or(QString()));
    m_luantiPathField->setText(path);
    m_autoConnectVoice = saved.value(keys::autoConnectVoice, true).toBool();
    m_selectedInputDeviceId = text(keys::audioInputDeviceId);
    m_selectedOutputDeviceId = text(keys::audioOutputDeviceId);
    m_savedWindowGeometry = text(keys::windowGeometry).value_or(QString());
    // An older file has no volume, and a value of another type is not ours to trust: 1.0.
    m_outputVolume = std::clamp(saved.value(keys::outputVolume, 1.0).toDouble(), 0.0, 1.0);
    restoreParticipantVolumes(saved.value(keys::participantVolumes).toJsonObject());
    m_restored = true;
    requestRepaint();
    applyOutputVolume();
    endRestore(); // the enumeration below saves what it selects

    co_await loadAudioDevices();
}

} // namespace twc
