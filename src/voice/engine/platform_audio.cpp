#include "voice/engine/platform_audio.h"

#include "state/debug_console.h"
#include "state/failure.h"

#include <algorithm>

namespace twc::engine {

PlatformAudio::PlatformAudio(std::shared_ptr<EngineClient> engine, std::shared_ptr<DeviceMonitor> monitor)
    : m_engine(std::move(engine))
    , m_monitor(std::move(monitor))
{
    const Response created = m_engine->request(request::newPlatformAudio());
    if (created.error || created.handle == 0)
        throw AudioUnavailable(QStringLiteral("Audio du système indisponible : %1")
                          .arg(created.error.value_or(QStringLiteral("réponse vide du moteur vocal"))));
    m_handle = m_engine->own(created.handle);
    // The module opens the microphone on creation; nothing may record before a room wants it.
    check(m_engine->request(request::stopRecording(m_handle.id())), QStringLiteral("arrêt du micro"));
}

void PlatformAudio::check(const Response &response, const QString &what)
{
    if (response.error)
        throw Failure(QStringLiteral("Audio du système (%1) : %2").arg(what, *response.error));
}

DeviceLists PlatformAudio::devices()
{
    const Response r = m_engine->request(request::getAudioDevices(m_handle.id()));
    check(r, QStringLiteral("liste des périphériques"));
    return r.devices;
}

QList<IdentifiedDevice> PlatformAudio::inputs()
{
    m_inputsSystem = m_monitor ? m_monitor->snapshot() : SystemAudioSnapshot{};
    m_inputs = identifyDevices(devices().recording, m_inputsSystem, true);
    return m_inputs;
}

QList<IdentifiedDevice> PlatformAudio::outputs()
{
    m_outputsSystem = m_monitor ? m_monitor->snapshot() : SystemAudioSnapshot{};
    m_outputs = identifyDevices(devices().playout, m_outputsSystem, false);
    return m_outputs;
}

QString PlatformAudio::engineGuid(const QString &deviceId, bool input)
{
    // The positions of the last listing, while they hold: listing again while the engine
    // starts its playout can send that playout to the default device.
    const SystemAudioSnapshot system = m_monitor ? m_monitor->snapshot() : SystemAudioSnapshot{};
    auto guid = engineGuidFor(deviceId, input ? m_inputs : m_outputs, system, input);
    if (!guid || !(system == (input ? m_inputsSystem : m_outputsSystem)))
        guid = engineGuidFor(deviceId, input ? inputs() : outputs(), system, input);
    if (!guid)
        throw Failure(QStringLiteral("Audio du système : %1 %2 introuvable.")
                          .arg(input ? QStringLiteral("micro") : QStringLiteral("sortie"), deviceId));
    return *guid;
}

bool PlatformAudio::alreadyApplied(const std::optional<Applied> &applied, const QString &deviceId,
                                   const QString &guid) const
{
    if (!applied || !m_monitor)
        return false;
    const SystemAudioSnapshot system = m_monitor->snapshot();
    // Engine positions shift when devices come and go: the same position is the same
    // device only while the system's list is unchanged.
    return system.valid && applied->deviceId == deviceId && applied->guid == guid && applied->system == system;
}

std::optional<PlatformAudio::Applied> PlatformAudio::appliedNow(const QString &deviceId, const QString &guid) const
{
    return Applied{deviceId, guid, m_monitor ? m_monitor->snapshot() : SystemAudioSnapshot{}};
}

void PlatformAudio::setRecordingDevice(const QString &deviceId)
{
    m_chosenRecording = deviceId;
    const QString guid = engineGuid(deviceId, true);
    if (alreadyApplied(m_appliedRecording, deviceId, guid))
        return;
    // The system keeps the engine's recording on the choice, whatever the engine reopens.
    if (m_monitor) {
        const SystemAudioSnapshot system = m_monitor->snapshot();
        const QString name = deviceId == kSystemDefaultDeviceId ? system.defaultInput : deviceId;
        const bool listed = std::any_of(system.devices.cbegin(), system.devices.cend(),
                                        [&](const SystemAudioDevice &d) { return d.input && d.name == name; });
        m_monitor->setOwnRecordingTarget(listed ? name : QString());
    }
    const QString what = QStringLiteral("choix du micro %1").arg(deviceId);
    m_appliedRecording.reset();
    if (m_recordingHolders == 0) {
        check(m_engine->request(request::setRecordingDevice(m_handle.id(), guid)), what);
        m_appliedRecording = appliedNow(deviceId, guid);
        return;
    }
    // The engine refuses to change the device while it records ("Device not found"):
    // pause the recording around the change.
    check(m_engine->request(request::stopRecording(m_handle.id())), QStringLiteral("arrêt du micro"));
    const Response changed = m_engine->request(request::setRecordingDevice(m_handle.id(), guid));
    check(m_engine->request(request::startRecording(m_handle.id())), QStringLiteral("ouverture du micro"));
    check(changed, what);
    m_appliedRecording = appliedNow(deviceId, guid);
}

QString PlatformAudio::chosenOutputName() const
{
    if (!m_monitor || m_chosenPlayout.isEmpty() || m_chosenPlayout == kSystemDefaultDeviceId)
        return {};
    return systemOutputName(m_chosenPlayout, m_monitor->snapshot());
}

void PlatformAudio::setPlayoutDevice(const QString &deviceId)
{
    m_chosenPlayout = deviceId;
    const QString guid = engineGuid(deviceId, false);
    if (alreadyApplied(m_appliedPlayout, deviceId, guid))
        return;
    m_appliedPlayout.reset();
    const SystemAudioSnapshot system = m_monitor ? m_monitor->snapshot() : SystemAudioSnapshot{};
    const QString target = m_monitor ? systemOutputName(deviceId, system) : QString();
    const Response r = m_engine->request(request::setPlayoutDevice(m_handle.id(), guid));
    if (!r.error)
        m_pendingPlayout.clear();
    else
        m_pendingPlayout = deviceId; // the engine takes it when its playout stops
    // The engine cannot move playout that is under way (it answers "Device not found" for
    // any device then), and may reopen it on the default device: the system moves what we
    // play now and places what we open later.
    const bool moved = !target.isEmpty() && m_monitor->moveOwnPlayback(target);
    if (m_monitor && deviceId == kSystemDefaultDeviceId)
        m_monitor->setOwnPlaybackTarget({}); // the engine's default entry follows the system
    if (!r.error)
        m_appliedPlayout = appliedNow(deviceId, guid);
    if (r.error && !moved)
        throw Failure(QStringLiteral("la sortie ne peut pas changer pendant que le son joue ; elle servira dès la "
                                     "fin de l'appel (%1)")
                          .arg(*r.error));
}

void PlatformAudio::applyPendingPlayout()
{
    if (m_pendingPlayout.isEmpty())
        return;
    const QString guid = engineGuid(m_pendingPlayout, false);
    const Response r = m_engine->request(request::setPlayoutDevice(m_handle.id(), guid));
    if (!r.error) {
        m_appliedPlayout = appliedNow(m_pendingPlayout, guid);
        m_pendingPlayout.clear();
    }
}

OwnedHandle PlatformAudio::newMicrophoneSource()
{
    const Response r = m_engine->request(request::newMicrophoneSource(m_handle.id()));
    if (r.handle == 0)
        throw Failure(QStringLiteral("Audio du système : le micro n'a pas pu être ouvert."));
    return m_engine->own(r.handle);
}

void PlatformAudio::acquireRecording()
{
    if (m_recordingHolders == 0) {
        // A microphone that cannot open is the system's audio failing, not the room: a join
        // waits for the devices to change rather than retrying on a timer.
        const Response r = m_engine->request(request::startRecording(m_handle.id()));
        if (r.error)
            throw AudioUnavailable(QStringLiteral("Audio du système (ouverture du micro) : %1").arg(*r.error));
    }
    ++m_recordingHolders;
}

void PlatformAudio::releaseRecording()
{
    if (m_recordingHolders == 0)
        return;
    if (--m_recordingHolders == 0) {
        try {
            check(m_engine->request(request::stopRecording(m_handle.id())), QStringLiteral("arrêt du micro"));
        } catch (const Failure &failure) {
            // Nothing to give back to a caller that is leaving; keep a trace.
            debug::line(lcVoice(), failure.description());
        }
    }
}

void PlatformAudio::reapplyChoices()
{
    // The engine has just put both devices back to the default: nothing it had stands.
    m_appliedRecording.reset();
    m_appliedPlayout.reset();
    // A chosen device that is unplugged leaves the call on the system default; the choice
    // itself stays for when the device returns.
    const auto apply = [this](QString &chosen, bool input) {
        if (chosen.isEmpty())
            return;
        const QString wanted = chosen;
        try {
            input ? setRecordingDevice(wanted) : setPlayoutDevice(wanted);
        } catch (const Failure &failure) {
            debug::line(lcVoice(), QStringLiteral("Voix : choix de périphérique non repris : %1").arg(failure.description()));
            try {
                input ? setRecordingDevice(kSystemDefaultDeviceId) : setPlayoutDevice(kSystemDefaultDeviceId);
            } catch (const Failure &again) {
                debug::line(lcVoice(), QStringLiteral("Voix : périphérique par défaut non repris : %1").arg(again.description()));
            }
            chosen = wanted;
        }
    };
    apply(m_chosenRecording, true);
    // A pending output is always the last one chosen.
    apply(m_chosenPlayout, false);
}

} // namespace twc::engine
