// Audio device enumeration and selection on the page state.

#include "state/launcher_home_page_state.h"

#include "state/debug_console.h"
#include "state/failure.h"

#include "voice/device_identity.h"
#include "voice/voice_join_attempt.h"

#include <QPointer>

namespace twc {
namespace {

// The reported devices sorted into the two lists, each led by the system default.
struct SortedDevices {
    QList<AudioDevice> inputs;
    QList<AudioDevice> outputs;
    qsizetype realInputs = 0;
    qsizetype realOutputs = 0;
    QString inputDefaultLabel; // as the voice client names the system default, if it does
    QString outputDefaultLabel;
};

SortedDevices sortDevices(const QList<AudioDevice> &all)
{
    SortedDevices sorted;
    for (const AudioDevice &device : all) {
        const bool input = LauncherHomePageState::isAudioInputDevice(device);
        const bool output = LauncherHomePageState::isAudioOutputDevice(device);
        if (device.deviceId == kSystemDefaultDeviceId) {
            // The client's own default entry: its label tells when the default changes.
            if (input)
                sorted.inputDefaultLabel = device.label;
            if (output)
                sorted.outputDefaultLabel = device.label;
            continue;
        }
        if (input)
            sorted.inputs.append(device);
        if (output)
            sorted.outputs.append(device);
    }
    sorted.realInputs = sorted.inputs.size();
    sorted.realOutputs = sorted.outputs.size();
    // An empty list stays empty (and disabled); otherwise the default leads it.
    const QString label = LauncherHomePageState::systemDefaultLabel();
    if (!sorted.inputs.isEmpty())
        sorted.inputs.prepend(AudioDevice{kSystemDefaultDeviceId, label, QStringLiteral("audioinput")});
    if (!sorted.outputs.isEmpty())
        sorted.outputs.prepend(AudioDevice{kSystemDefaultDeviceId, label, QStringLiteral("audiooutput")});
    return sorted;
}

// A device that is only unplugged keeps its place as the choice; nothing chosen yet, or a
// choice saved by position by an earlier version, becomes the system default.
bool needsDefaultChoice(const std::optional<QString> &selected)
{
    return !selected || selected->isEmpty() || isPositionalDeviceId(*selected);
}

// The device a direction uses now: the chosen one when present, else the system default.
std::optional<AudioDevice> effectiveDevice(const QList<AudioDevice> &devices, const std::optional<QString> &selected)
{
    if (auto found = LauncherHomePageState::findDeviceById(devices, selected))
        return found;
    return LauncherHomePageState::findDeviceById(devices, kSystemDefaultDeviceId);
}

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

void LauncherHomePageState::showAudioDevices(const QList<AudioDevice> &all)
{
    const SortedDevices sorted = sortDevices(all);
    m_inputDevices = sorted.inputs;
    m_outputDevices = sorted.outputs;
    for (const AudioDevice &device : all)
        if (device.deviceId != kSystemDefaultDeviceId && !device.label.trimmed().isEmpty())
            m_deviceLabels.insert(device.deviceId, device.label.trimmed());
    // The system's audio answered: a join that waited for it may be tried again.
    m_joinRetry.devicesChanged();
    m_inputDefaultLabel = sorted.inputDefaultLabel;
    m_outputDefaultLabel = sorted.outputDefaultLabel;
    if (!sorted.inputs.isEmpty() && needsDefaultChoice(m_selectedInputDeviceId))
        m_selectedInputDeviceId = kSystemDefaultDeviceId;
    if (!sorted.outputs.isEmpty() && needsDefaultChoice(m_selectedOutputDeviceId))
        m_selectedOutputDeviceId = kSystemDefaultDeviceId;
    m_statusMessage = QStringLiteral("Périphériques audio détectés : %1 entrée(s), %2 sortie(s). Total brut LiveKit : %3.")
                          .arg(sorted.realInputs)
                          .arg(sorted.realOutputs)
                          .arg(all.size());
    requestRepaint();
}

voicechat::DeviceFollowStep LauncherHomePageState::followStep(voicechat::DeviceFollowEvent::Kind kind, bool inVoice)
{
    const voicechat::DeviceFollowStep next = voicechat::step(m_follow, {kind, inVoice});
    if (next.accepted)
        m_follow = next.next;
    return next;
}

void LauncherHomePageState::watchAudioDevices()
{
    if (m_follow.lists != voicechat::DeviceFollowState::Lists::Unwatched || !m_deps.voice)
        return;
    AudioDeviceWatch *watch = m_deps.voice->deviceWatch();
    if (!watch)
        return;
    followStep(voicechat::DeviceFollowEvent::Kind::Watched);
    QObject::connect(watch, &AudioDeviceWatch::devicesChanged, this, [this] {
        if (m_mounted)
            startDetached(followAudioDevices(), QStringLiteral("suivi des périphériques audio"));
    });
    QObject::connect(watch, &AudioDeviceWatch::systemAudioLost, this, [this] {
        if (m_mounted)
            startDetached(onSystemAudioLost(), QStringLiteral("perte du serveur de son"));
    });
    QObject::connect(watch, &AudioDeviceWatch::systemAudioBack, this, [this] {
        if (m_mounted)
            startDetached(onSystemAudioBack(), QStringLiteral("retour du serveur de son"));
    });
}

// The room is left, not kept: with the sound server gone the player neither hears nor is
// heard, yet the others would see them in the room; and the engine's audio module died with
// the server, so a kept room would need a new microphone track anyway. Joining again once
// the server is back takes well under a second.
QCoro::Task<> LauncherHomePageState::onSystemAudioLost()
{
    if (!followStep(voicechat::DeviceFollowEvent::Kind::SoundLost, voiceConnected() || voiceConnecting()).accepted)
        co_return;
    m_joinRetry.failed(voicechat::JoinRetryPolicy::Failure::SystemAudio, voicechat::monotonicClockMs());
    m_inputDevices.clear();
    m_outputDevices.clear();
    m_deviceStatus.clear();
    finishMicrophoneCheck(QString());
    voiceStep({voicechat::VoiceEvent::Kind::AudioLost});
    if (m_attempt)
        m_attempt->abandon();
    const QPointer<LauncherHomePageState> self(this);
    if (m_voiceRoom)
        co_await leaveVoiceClient();
    if (!self)
        co_return;
    m_voiceRoom.reset(); // a client that failed to leave has nothing left to play or record
    voiceStep({voicechat::VoiceEvent::Kind::AudioLost}); // over a failed leave's text
}

QCoro::Task<> LauncherHomePageState::onSystemAudioBack()
{
    // Back in voice if the loss took the player out of it, or a join waited for the audio.
    const bool rejoin =
        followStep(voicechat::DeviceFollowEvent::Kind::SoundBack).rejoin || m_joinRetry.waitingForAudio();
    const QPointer<LauncherHomePageState> self(this);
    co_await loadAudioDevices(); // the saved choices apply to the new lists
    if (!self || !m_mounted || m_follow.soundLost())
        co_return;
    if (rejoin && !voiceConnected() && !voiceConnecting()) {
        voiceStep({voicechat::VoiceEvent::Kind::AudioBack});
        m_joinRetry.userAsked();
        co_await checkPresence(false);
    } else {
        voiceStep({voicechat::VoiceEvent::Kind::AudioBack, {}, m_voiceStatus});
    }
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
        watchAudioDevices();
        const QList<AudioDevice> all = co_await m_deps.voice->listDevices();
        if (!m_mounted) {
            cleanUp();
            co_return;
        }
        m_searchingDevices = false;
        showAudioDevices(all);
        followStep(voicechat::DeviceFollowEvent::Kind::Listed);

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

QCoro::Task<> LauncherHomePageState::followAudioDevices()
{
    // One pass at a time; changes during a pass ask for one more.
    using Follow = voicechat::DeviceFollowEvent::Kind;
    if (!followStep(Follow::PassAsked).runPass)
        co_return;
    const QPointer<LauncherHomePageState> self(this);
    do {
        try {
            const QList<AudioDevice> all = co_await m_deps.voice->listDevices();
            if (!self)
                co_return;
            if (!m_mounted)
                break;
            const bool inputWasPresent = findDeviceById(m_inputDevices, m_selectedInputDeviceId).has_value();
            const bool outputWasPresent = findDeviceById(m_outputDevices, m_selectedOutputDeviceId).has_value();
            const QString oldInputDefault = m_inputDefaultLabel;
            const QString oldOutputDefault = m_outputDefaultLabel;
            const auto selections = std::make_pair(m_selectedInputDeviceId, m_selectedOutputDeviceId);
            showAudioDevices(all);
            followStep(Follow::Listed);

            if (selections != std::make_pair(m_selectedInputDeviceId, m_selectedOutputDeviceId))
                co_await saveLocalConfig();
            if (!self)
                co_return;
            if (m_voiceRoom) {
                co_await followInCall(true, inputWasPresent, oldInputDefault);
                if (!self)
                    co_return;
                co_await followInCall(false, outputWasPresent, oldOutputDefault);
                if (!self)
                    co_return;
            }
        } catch (...) {
            if (!self)
                co_return;
            followStep(Follow::ListingFailed); // the next join lists them again
            const QString error = describeCurrentException();
            debug::line(lcVoice(), QStringLiteral("Erreur détection périphériques audio : %1\n    dans followAudioDevices").arg(error));
            if (m_mounted) {
                m_statusMessage = QStringLiteral("Erreur détection périphériques audio : %1").arg(error);
                requestRepaint();
            }
        }
    } while (m_mounted && followStep(Follow::PassDone).runPass);
    followStep(Follow::PassStopped);
}

QCoro::Task<> LauncherHomePageState::followInCall(bool input, bool wasPresent, QString oldDefaultLabel)
{
    const QList<AudioDevice> &devices = input ? m_inputDevices : m_outputDevices;
    const std::optional<QString> &selected = input ? m_selectedInputDeviceId : m_selectedOutputDeviceId;
    const QString &defaultLabel = input ? m_inputDefaultLabel : m_outputDefaultLabel;
    const std::optional<AudioDevice> chosen = findDeviceById(devices, selected);
    const bool onDefault = !chosen || chosen->deviceId == kSystemDefaultDeviceId;

    QString text;
    if (wasPresent && !chosen && !devices.isEmpty())
        text = input ? QStringLiteral("Micro débranché : micro par défaut utilisé.")
                     : QStringLiteral("Sortie débranchée : sortie par défaut utilisée.");
    else if (!wasPresent && chosen && chosen->deviceId != kSystemDefaultDeviceId)
        text = input ? QStringLiteral("Micro %1 rebranché.").arg(chosen->label)
                     : QStringLiteral("Sortie %1 rebranchée.").arg(chosen->label);
    else if (onDefault && defaultLabel != oldDefaultLabel && !defaultLabel.isEmpty())
        text = input ? QStringLiteral("Micro par défaut du système : %1.").arg(defaultLabel.section(QStringLiteral(": "), -1))
                     : QStringLiteral("Sortie par défaut du système : %1.").arg(defaultLabel.section(QStringLiteral(": "), -1));
    else if (defaultLabel != oldDefaultLabel)
        text = m_deviceStatus; // the system may carry a stream along with its default: hold the choice, silently
    else
        co_return;

    const std::optional<AudioDevice> device = effectiveDevice(devices, selected);
    if (!device)
        co_return;
    std::shared_ptr<VoiceRoomClient> room = m_voiceRoom;
    // The device line keeps its text until the devices change again or the player acts:
    // presence checks write elsewhere.
    try {
        if (input)
            co_await room->selectAudioInput(*device);
        else
            co_await room->selectAudioOutput(*device);
        m_deviceStatus = text;
    } catch (...) {
        m_deviceStatus = QStringLiteral("Erreur application périphérique audio : %1").arg(describeCurrentException());
    }
    requestRepaint();
}

QCoro::Task<> LauncherHomePageState::applySelectedAudioDevices()
{
    if (!m_voiceRoom)
        co_return;
    // Keep the client alive across the calls even if another operation replaces it.
    std::shared_ptr<VoiceRoomClient> room = m_voiceRoom;
    // A chosen device that is unplugged leaves the call on the system default meanwhile.
    const std::optional<AudioDevice> input = effectiveDevice(m_inputDevices, m_selectedInputDeviceId);
    const std::optional<AudioDevice> output = effectiveDevice(m_outputDevices, m_selectedOutputDeviceId);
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
