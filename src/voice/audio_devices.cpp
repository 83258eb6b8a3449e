// Audio device enumeration and selection on the page state.

#include "state/launcher_home_page_state.h"

#include "state/debug_console.h"
#include "state/failure.h"

#include <QPointer>

namespace twc {
namespace {

bool kindMatches(const AudioDevice &device, QLatin1String word, QLatin1String dotted)
{
    const QString kind = device.kind.toLower();
    return kind == word || kind.endsWith(dotted) || kind.contains(word);
}

} // namespace

bool LauncherHomePageState::isAudioInputDevice(const AudioDevice &device)
{
    return kindMatches(device, QLatin1String("audioinput"), QLatin1String(".audioinput"));
}

bool LauncherHomePageState::isAudioOutputDevice(const AudioDevice &device)
{
    return kindMatches(device, QLatin1String("audiooutput"), QLatin1String(".audiooutput"));
}

std::optional<AudioDevice> LauncherHomePageState::findDeviceById(const QList<AudioDevice> &devices,
                                                                 const std::optional<QString> &id)
{
    if (!id || id->isEmpty())
        return std::nullopt;
    for (const AudioDevice &device : devices)
        if (device.deviceId == *id)
            return device;
    return std::nullopt;
}

QString LauncherHomePageState::deviceLabel(const AudioDevice &device, const QString &fallback)
{
    const QString label = device.label.trimmed();
    if (!label.isEmpty())
        return label;
    const QString id = device.deviceId.trimmed();
    if (!id.isEmpty())
        return QStringLiteral("%1 (%2)").arg(fallback, id);
    return fallback;
}

QCoro::Task<> LauncherHomePageState::loadAudioDevices()
{
    if (m_loadingDevices)
        co_return;
    m_loadingDevices = true;
    if (m_mounted) {
        m_searchingDevices = true;
        requestRepaint();
    }

    // The clean-up runs however the enumeration ends.
    auto cleanUp = [this] {
        m_loadingDevices = false;
        if (m_mounted && m_searchingDevices) {
            m_searchingDevices = false;
            requestRepaint();
        }
    };

    try {
        if (!m_deps.voice)
            throw Failure(QStringLiteral("moteur voix indisponible"));
        const QList<AudioDevice> all = co_await m_deps.voice->listDevices();
        QList<AudioDevice> inputs;
        QList<AudioDevice> outputs;
        for (const AudioDevice &device : all) {
            if (isAudioInputDevice(device))
                inputs.append(device);
            if (isAudioOutputDevice(device))
                outputs.append(device);
        }
        if (!m_mounted) {
            cleanUp();
            co_return;
        }

        m_inputDevices = inputs;
        m_outputDevices = outputs;
        // The system's audio answered: a join that waited for it may be tried again.
        m_joinRetry.devicesChanged();
        if (!inputs.isEmpty() && !findDeviceById(inputs, m_selectedInputDeviceId))
            m_selectedInputDeviceId = inputs.constFirst().deviceId;
        if (!outputs.isEmpty() && !findDeviceById(outputs, m_selectedOutputDeviceId))
            m_selectedOutputDeviceId = outputs.constFirst().deviceId;
        m_searchingDevices = false;
        m_statusMessage = QStringLiteral("Périphériques audio détectés : %1 entrée(s), %2 sortie(s). Total brut LiveKit : %3.")
                              .arg(inputs.size())
                              .arg(outputs.size())
                              .arg(all.size());
        requestRepaint();

        co_await saveLocalConfig();
        if (m_voiceRoom)
            co_await applySelectedAudioDevices();
    } catch (...) {
        const QString error = describeCurrentException();
        // There is no portable stack trace of a caught exception; the operation names the place.
        debug::line(lcVoice(), QStringLiteral("Erreur détection périphériques audio : %1\n    dans loadAudioDevices").arg(error));
        if (m_mounted) {
            m_searchingDevices = false;
            m_statusMessage = QStringLiteral("Erreur détection périphériques audio : %1").arg(error);
            requestRepaint();
        }
    }
    cleanUp();
}

QCoro::Task<> LauncherHomePageState::applySelectedAudioDevices()
{
    if (!m_voiceRoom)
        co_return;
    // Keep the client alive across the calls even if another operation replaces it.
    std::shared_ptr<VoiceRoomClient> room = m_voiceRoom;
    const std::optional<AudioDevice> input = findDeviceById(m_inputDevices, m_selectedInputDeviceId);
    const std::optional<AudioDevice> output = findDeviceById(m_outputDevices, m_selectedOutputDeviceId);
    try {
        if (input)
            co_await room->selectAudioInput(*input);
        if (output)
            co_await room->selectAudioOutput(*output);
        m_statusMessage = QStringLiteral("Audio appliqué : entrée=%1, sortie=%2.")
                              .arg(input ? input->label : QStringLiteral("défaut"),
                                   output ? output->label : QStringLiteral("défaut"));
        requestRepaint();
        co_await saveLocalConfig();
    } catch (...) {
        m_statusMessage = QStringLiteral("Erreur application périphérique audio : %1").arg(describeCurrentException());
        requestRepaint();
    }
}

} // namespace twc
