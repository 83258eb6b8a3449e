#include "voice/engine/platform_audio.h"

#include "state/debug_console.h"
#include "state/failure.h"

namespace twc::engine {

PlatformAudio::PlatformAudio(std::shared_ptr<EngineClient> engine)
    : m_engine(std::move(engine))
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

void PlatformAudio::setRecordingDevice(const QString &deviceId)
{
    m_chosenRecording = deviceId;
    const QString what = QStringLiteral("choix du micro %1").arg(deviceId);
    if (m_recordingHolders == 0) {
        check(m_engine->request(request::setRecordingDevice(m_handle.id(), deviceId)), what);
        return;
    }
    // The engine refuses to change the device while it records ("Device not found"):
    // pause the recording around the change.
    check(m_engine->request(request::stopRecording(m_handle.id())), QStringLiteral("arrêt du micro"));
    const Response changed = m_engine->request(request::setRecordingDevice(m_handle.id(), deviceId));
    check(m_engine->request(request::startRecording(m_handle.id())), QStringLiteral("ouverture du micro"));
    check(changed, what);
}

void PlatformAudio::setPlayoutDevice(const QString &deviceId)
{
    m_chosenPlayout = deviceId;
    const Response r = m_engine->request(request::setPlayoutDevice(m_handle.id(), deviceId));
    if (!r.error) {
        m_pendingPlayout.clear();
        return;
    }
    // The engine cannot move playout that is under way (it answers "Device not found" for
    // any device then): keep the choice of a device that exists for when playout stops.
    for (const DeviceInfo &d : devices().playout) {
        if (d.guid == deviceId) {
            m_pendingPlayout = deviceId;
            debug::line(lcVoice(), QStringLiteral("Voix : la sortie %1 (%2) servira dès que le son en cours s'arrêtera.")
                            .arg(d.name, deviceId));
            return;
        }
    }
    check(r, QStringLiteral("choix de la sortie %1").arg(deviceId));
}

void PlatformAudio::applyPendingPlayout()
{
    if (m_pendingPlayout.isEmpty())
        return;
    const Response r = m_engine->request(request::setPlayoutDevice(m_handle.id(), m_pendingPlayout));
    if (!r.error)
        m_pendingPlayout.clear();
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
    if (m_recordingHolders == 0)
        check(m_engine->request(request::startRecording(m_handle.id())), QStringLiteral("ouverture du micro"));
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
    try {
        if (!m_chosenRecording.isEmpty())
            setRecordingDevice(m_chosenRecording);
        // A pending output is always the last one chosen.
        if (!m_chosenPlayout.isEmpty())
            setPlayoutDevice(m_chosenPlayout);
    } catch (const Failure &failure) {
        debug::line(lcVoice(), QStringLiteral("Voix : choix de périphérique non repris : %1").arg(failure.description()));
    }
}

} // namespace twc::engine
