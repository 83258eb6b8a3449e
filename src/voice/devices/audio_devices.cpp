#include "voice/devices/audio_devices.h"

#include "settings/settings_schema.h"
#include "state/debug_console.h"
#include "state/failure.h"
#include "voice/device_identity.h"

#include <QPointer>
#include <QTimer>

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
        const bool input = AudioDevices::isAudioInputDevice(device);
        const bool output = AudioDevices::isAudioOutputDevice(device);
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
    const QString label = AudioDevices::systemDefaultLabel();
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
    if (auto found = AudioDevices::findDeviceById(devices, selected))
        return found;
    return AudioDevices::findDeviceById(devices, kSystemDefaultDeviceId);
}

bool kindMatches(const AudioDevice &device, QLatin1String word, QLatin1String dotted)
{
    const QString kind = device.kind.toLower();
    return kind == word || kind.endsWith(dotted) || kind.contains(word);
}

// A chosen device that is unplugged stays in its list, marked absent, after the others:
// the field shows the device in use (the system default) and the list shows the choice.
QVariantList devicesForView(const QList<AudioDevice> &devices, const QString &fallback,
                            const std::optional<QString> &selected, const QString &selectedLabel)
{
    QVariantList out;
    int position = 1;
    for (const AudioDevice &device : devices) {
        out.append(QVariantMap{
            {QStringLiteral("deviceId"), device.deviceId},
            {QStringLiteral("text"),
             AudioDevices::deviceLabel(device, fallback.arg(position++))},
        });
    }
    if (!devices.isEmpty() && selected && !selected->isEmpty()
        && !AudioDevices::findDeviceById(devices, selected)) {
        out.append(QVariantMap{
            {QStringLiteral("deviceId"), *selected},
            {QStringLiteral("text"), QStringLiteral("%1 (débranché)").arg(selectedLabel.isEmpty() ? *selected : selectedLabel)},
            {QStringLiteral("absent"), true},
        });
    }
    return out;
}

int indexOfSelection(const QList<AudioDevice> &devices, const std::optional<QString> &id)
{
    if (const auto found = AudioDevices::findDeviceById(devices, id))
        return int(devices.indexOf(*found));
    // Unplugged: the call uses the system default, which leads the list.
    if (id && !id->isEmpty() && AudioDevices::findDeviceById(devices, kSystemDefaultDeviceId))
        return 0;
    return -1;
}

} // namespace

AudioDevices::AudioDevices(Dependencies dependencies, const VoiceCall &call, PageServices &page, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
    , m_call(call)
    , m_page(page)
    , m_repaint(this, [this] { Q_EMIT changed(); })
{
    // A new list or choice may move the call's meter; the session's changes say so too.
    QObject::connect(this, &AudioDevices::changed, this, &AudioDevices::followCallMeter);
}

AudioDevices::~AudioDevices() = default;

void AudioDevices::dispose()
{
    m_mounted = false;
    closeCallMeter(); // a page that has gone records nothing
    m_repaint.stop();
}

void AudioDevices::restoreSettings(const LocalSettings::Values &saved)
{
    m_selectedInputDeviceId = savedText(saved, settings_keys::audioInputDeviceId);
    m_selectedOutputDeviceId = savedText(saved, settings_keys::audioOutputDeviceId);
    requestRepaint();
}

QList<std::pair<QString, QVariant>> AudioDevices::settingsValues() const
{
    // An unset device leaves the id saved earlier in place.
    QList<std::pair<QString, QVariant>> values;
    if (m_selectedInputDeviceId)
        values.append({settings_keys::audioInputDeviceId, *m_selectedInputDeviceId});
    if (m_selectedOutputDeviceId)
        values.append({settings_keys::audioOutputDeviceId, *m_selectedOutputDeviceId});
    return values;
}

voicechat::DeviceFollowStep AudioDevices::followStep(voicechat::DeviceFollowEvent::Kind kind, bool inVoice)
{
    const voicechat::DeviceFollowStep next = voicechat::step(m_follow, {kind, inVoice});
    if (next.accepted)
        m_follow = next.next;
    return next;
}

bool AudioDevices::isAudioInputDevice(const AudioDevice &device)
{
    return kindMatches(device, QLatin1String("audioinput"), QLatin1String(".audioinput"));
}

bool AudioDevices::isAudioOutputDevice(const AudioDevice &device)
{
    return kindMatches(device, QLatin1String("audiooutput"), QLatin1String(".audiooutput"));
}

std::optional<AudioDevice> AudioDevices::findDeviceById(const QList<AudioDevice> &devices,
                                                                 const std::optional<QString> &id)
{
    if (!id || id->isEmpty())
        return std::nullopt;
    for (const AudioDevice &device : devices)
        if (device.deviceId == *id)
            return device;
    return std::nullopt;
}

QString AudioDevices::deviceLabel(const AudioDevice &device, const QString &fallback)
{
    const QString label = device.label.trimmed();
    if (!label.isEmpty())
        return label;
    const QString id = device.deviceId.trimmed();
    if (!id.isEmpty())
        return QStringLiteral("%1 (%2)").arg(fallback, id);
    return fallback;
}

void AudioDevices::showAudioDevices(const QList<AudioDevice> &all)
{
    const SortedDevices sorted = sortDevices(all);
    m_inputDevices = sorted.inputs;
    m_outputDevices = sorted.outputs;
    for (const AudioDevice &device : all)
        if (device.deviceId != kSystemDefaultDeviceId && !device.label.trimmed().isEmpty())
            m_deviceLabels.insert(device.deviceId, device.label.trimmed());
    // The system's audio answered: a join that waited for it may be tried again.
    Q_EMIT listed();
    m_inputDefaultLabel = sorted.inputDefaultLabel;
    m_outputDefaultLabel = sorted.outputDefaultLabel;
    if (!sorted.inputs.isEmpty() && needsDefaultChoice(m_selectedInputDeviceId))
        m_selectedInputDeviceId = kSystemDefaultDeviceId;
    if (!sorted.outputs.isEmpty() && needsDefaultChoice(m_selectedOutputDeviceId))
        m_selectedOutputDeviceId = kSystemDefaultDeviceId;
    m_page.showStatus(QStringLiteral("Périphériques audio détectés : %1 entrée(s), %2 sortie(s). Total brut LiveKit : %3.")
                          .arg(sorted.realInputs)
                          .arg(sorted.realOutputs)
                          .arg(all.size()));
    requestRepaint();
}

void AudioDevices::watchAudioDevices()
{
    if (m_follow.lists != voicechat::DeviceFollowState::Lists::Unwatched || !m_deps.voice)
        return;
    AudioDeviceWatch *watch = m_deps.voice->deviceWatch();
    if (!watch)
        return;
    followStep(voicechat::DeviceFollowEvent::Kind::Watched);
    QObject::connect(watch, &AudioDeviceWatch::devicesChanged, this, [this] {
        if (m_mounted)
            m_page.startDetached(followAudioDevices(), QStringLiteral("suivi des périphériques audio"));
    });
    QObject::connect(watch, &AudioDeviceWatch::systemAudioLost, this, [this] {
        if (m_mounted)
            onSoundServerLost();
    });
    QObject::connect(watch, &AudioDeviceWatch::systemAudioBack, this, [this] {
        if (m_mounted)
            Q_EMIT soundServerBack(followStep(voicechat::DeviceFollowEvent::Kind::SoundBack).rejoin);
    });
}

// The room is left, not kept (the session does that on soundServerGone): with the sound
// server gone the player neither hears nor is heard, yet the others would see them in the
// room; and the engine's audio module died with the server.
void AudioDevices::onSoundServerLost()
{
    if (!followStep(voicechat::DeviceFollowEvent::Kind::SoundLost, m_call.inVoice()).accepted)
        return;
    m_inputDevices.clear();
    m_outputDevices.clear();
    m_deviceStatus.clear();
    finishMicrophoneCheck(QString());
    requestRepaint();
    Q_EMIT soundServerGone();
}

QCoro::Task<> AudioDevices::prepareCall()
{
    // Lists that follow the system's changes are current: listing again would only
    // lengthen the join (the engine's listing takes tens of milliseconds).
    if (m_follow.lists != voicechat::DeviceFollowState::Lists::Current)
        co_await loadAudioDevices();
    co_await applySelectedAudioDevices();
}

bool AudioDevices::soundServerReturned() const
{
    return m_follow.server == voicechat::DeviceFollowState::SoundServer::Returned;
}

void AudioDevices::callJoined()
{
    followStep(voicechat::DeviceFollowEvent::Kind::VoiceJoined);
}

QCoro::Task<> AudioDevices::loadAudioDevices()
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

        co_await m_page.saveSettings();
        if (m_call.callClient())
            co_await applySelectedAudioDevices();
    } catch (...) {
        const QString error = describeCurrentException();
        // There is no portable stack trace of a caught exception; the operation names the place.
        debug::line(lcVoice(), QStringLiteral("Erreur détection périphériques audio : %1\n    dans loadAudioDevices").arg(error));
        if (m_mounted) {
            m_searchingDevices = false;
            m_page.showStatus(QStringLiteral("Erreur détection périphériques audio : %1").arg(error));
            requestRepaint();
        }
    }
    cleanUp();
}

QCoro::Task<> AudioDevices::followAudioDevices()
{
    // One pass at a time; changes during a pass ask for one more.
    using Follow = voicechat::DeviceFollowEvent::Kind;
    if (!followStep(Follow::PassAsked).runPass)
        co_return;
    const QPointer<AudioDevices> self(this);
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
                co_await m_page.saveSettings();
            if (!self)
                co_return;
            if (m_call.callClient()) {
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
                m_page.showStatus(QStringLiteral("Erreur détection périphériques audio : %1").arg(error));
            }
        }
    } while (m_mounted && followStep(Follow::PassDone).runPass);
    followStep(Follow::PassStopped);
}

QCoro::Task<> AudioDevices::followInCall(bool input, bool wasPresent, QString oldDefaultLabel)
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
    std::shared_ptr<VoiceRoomClient> room = m_call.callClient();
    if (!room)
        co_return;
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

QCoro::Task<> AudioDevices::applySelectedAudioDevices()
{
    // Keep the client alive across the calls even if another operation replaces it.
    std::shared_ptr<VoiceRoomClient> room = m_call.callClient();
    if (!room)
        co_return;
    // A chosen device that is unplugged leaves the call on the system default meanwhile.
    const std::optional<AudioDevice> input = effectiveDevice(m_inputDevices, m_selectedInputDeviceId);
    const std::optional<AudioDevice> output = effectiveDevice(m_outputDevices, m_selectedOutputDeviceId);
    try {
        if (input)
            co_await room->selectAudioInput(*input);
        if (output)
            co_await room->selectAudioOutput(*output);
        m_page.showStatus(QStringLiteral("Audio appliqué : entrée=%1, sortie=%2.")
                              .arg(input ? input->label : QStringLiteral("défaut"),
                                   output ? output->label : QStringLiteral("défaut")));
        co_await m_page.saveSettings();
    } catch (...) {
        m_page.showStatus(QStringLiteral("Erreur application périphérique audio : %1").arg(describeCurrentException()));
    }
}

QVariantList AudioDevices::inputDevicesForView() const
{
    return devicesForView(m_inputDevices, QStringLiteral("Micro %1"), m_selectedInputDeviceId,
                          m_deviceLabels.value(m_selectedInputDeviceId.value_or(QString())));
}

QVariantList AudioDevices::outputDevicesForView() const
{
    return devicesForView(m_outputDevices, QStringLiteral("Sortie %1"), m_selectedOutputDeviceId,
                          m_deviceLabels.value(m_selectedOutputDeviceId.value_or(QString())));
}

int AudioDevices::selectedInputIndex() const
{
    return indexOfSelection(m_inputDevices, m_selectedInputDeviceId);
}

int AudioDevices::selectedOutputIndex() const
{
    return indexOfSelection(m_outputDevices, m_selectedOutputDeviceId);
}

QCoro::Task<> AudioDevices::onInputDeviceChosen(QString deviceId)
{
    m_selectedInputDeviceId = deviceId;
    m_deviceStatus.clear(); // the player has acted: an older device text no longer holds
    requestRepaint();
    co_await m_page.saveSettings();
    co_await applySelectedAudioDevices();
}

QCoro::Task<> AudioDevices::onOutputDeviceChosen(QString deviceId)
{
    m_selectedOutputDeviceId = deviceId;
    m_deviceStatus.clear(); // the player has acted: an older device text no longer holds
    requestRepaint();
    co_await m_page.saveSettings();
    co_await applySelectedAudioDevices();
}

// Buttons and lists: start, never wait.
void AudioDevices::pressRefreshDevices()
{
    m_deviceStatus.clear(); // the player has acted: an older device text no longer holds
    requestRepaint();
    m_page.startDetached(loadAudioDevices(), QStringLiteral("périphériques audio"));
}

void AudioDevices::chooseInputDevice(const QString &deviceId)
{
    m_page.startDetached(onInputDeviceChosen(deviceId), QStringLiteral("choix entrée"));
}

void AudioDevices::chooseOutputDevice(const QString &deviceId)
{
    m_page.startDetached(onOutputDeviceChosen(deviceId), QStringLiteral("choix sortie"));
}

} // namespace twc
