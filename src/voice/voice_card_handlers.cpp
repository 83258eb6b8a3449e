// Handlers of the voice card's switch, device lists and slider.

#include "state/launcher_home_page_state.h"

#include "settings/local_settings.h"

#include <cmath>

namespace twc {

int LauncherHomePageState::volumePercent() const
{
    return int(std::lround(m_outputVolume * 100.0)); // halves away from zero
}

QCoro::Task<> LauncherHomePageState::onAutoConnectVoiceChanged(bool value)
{
    m_autoConnectVoice = value;
    requestRepaint();
    startDetached(saveLocalConfig(), QStringLiteral("enregistrement (voix automatique)"));
    if (value) {
        if (!m_voiceConnected)
            startVoicePresencePolling();
        co_return;
    }
    // A joined room stays joined; only the automatic checks stop.
    stopPresenceTimer();
}

QCoro::Task<> LauncherHomePageState::onInputDeviceChosen(QString deviceId)
{
    m_selectedInputDeviceId = deviceId;
    requestRepaint();
    co_await saveLocalConfig();
    co_await applySelectedAudioDevices();
}

QCoro::Task<> LauncherHomePageState::onOutputDeviceChosen(QString deviceId)
{
    m_selectedOutputDeviceId = deviceId;
    requestRepaint();
    co_await saveLocalConfig();
    co_await applySelectedAudioDevices();
}

void LauncherHomePageState::onOutputVolumeChanged(double value)
{
    m_outputVolume = std::clamp(value, 0.0, 1.0);
    m_voiceStatus = QStringLiteral("Volume réglé à %1 %.").arg(volumePercent());
    requestRepaint();
    applyOutputVolume();
    if (std::shared_ptr<LocalSettings> settings = m_deps.settings)
        startDetached(settings->writeNumber(settings_keys::outputVolume, m_outputVolume),
                      QStringLiteral("enregistrement (volume)"));
}

} // namespace twc
