// Puts back at start-up what the user had saved in an earlier run.

#include "state/launcher_home_page_state.h"

#include "settings/local_settings.h"
#include "state/debug_console.h"
#include "state/failure.h"

#include <algorithm>

namespace twc {

// Nothing here catches: a failing step ends the restore, and the detached runner started
// by initState writes the failure to the debug console.
QCoro::Task<> LauncherHomePageState::loadLocalConfig()
{
    std::shared_ptr<LocalSettings> settings = m_deps.settings;
    co_await settings->obtain();
    const QString path = co_await getEffectiveLuantiPath();

    const std::optional<QString> host = co_await settings->readText(QStringLiteral("luanti_host"));
    m_hostField->setText(host ? *host : m_luantiHost);
    const std::optional<QString> port = co_await settings->readText(QStringLiteral("luanti_port"));
    m_portField->setText(port ? *port : QString::number(m_luantiPort));

    const std::optional<QString> token = co_await settings->readText(QStringLiteral("token"));
    const std::optional<QString> login = co_await settings->readText(QStringLiteral("player_name"));
    const std::optional<QString> password = co_await settings->readText(QStringLiteral("luanti_password"));
    const std::optional<bool> autoVoice = co_await settings->readFlag(QStringLiteral("auto_connect_voice"));
    const std::optional<QString> input = co_await settings->readText(QStringLiteral("audio_input_device_id"));
    const std::optional<QString> output = co_await settings->readText(QStringLiteral("audio_output_device_id"));
    // An older file has no volume; a value of another type is not ours to trust: 1.0 both.
    std::optional<double> volume;
    try {
        volume = co_await settings->readNumber(settings_keys::outputVolume);
    } catch (const Failure &failure) {
        debug::line(failure.description());
    }

    m_tokenField->setText(token.value_or(QString()));
    m_playerNameField->setText(login.value_or(QString()));
    m_passwordField->setText(password.value_or(QString()));
    m_luantiPathField->setText(path);
    m_autoConnectVoice = autoVoice.value_or(true);
    m_selectedInputDeviceId = input;
    m_selectedOutputDeviceId = output;
    m_outputVolume = std::clamp(volume.value_or(1.0), 0.0, 1.0);
    requestRepaint();
    applyOutputVolume();

    co_await loadAudioDevices();
}

} // namespace twc
