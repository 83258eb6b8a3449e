#include "voice/engine/system_audio.h"

#include "state/debug_console.h"
#include "state/failure.h"
#include "voice/level_meter.h"
#include "voice/microphone_capture.h"
#include "voice/remote_mix.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

namespace twc::engine {
namespace {

// From the speakers to the microphone: our output's 30 ms, the capture's 10 ms fragment,
// and the air. The echo canceller finds the exact delay itself around this.
constexpr int kEchoPathDelayMs = 40;
// Frames of 10 ms per level reported: twenty levels a second.
constexpr int kLevelFrames = 5;

} // namespace

SystemAudio::SystemAudio(std::shared_ptr<EngineClient> engine, std::shared_ptr<DeviceMonitor> monitor,
                         std::shared_ptr<RemoteAudioMix> mix)
    : m_engine(std::move(engine))
    , m_monitor(std::move(monitor))
    , m_mix(std::move(mix))
{
    if (!m_monitor || !m_monitor->snapshot().valid)
        throw AudioUnavailable(QStringLiteral("Audio du système indisponible : le service de son ne répond pas."));
    const Response apm = m_engine->request(request::newApm(true, true, true, true));
    if (apm.handle == 0)
        throw AudioUnavailable(QStringLiteral("Audio du système : le traitement du micro n'a pas pu démarrer."));
    m_apm = m_engine->own(apm.handle);
    m_engine->request(request::apmSetStreamDelay(m_apm.id(), kEchoPathDelayMs));
    if (m_mix)
        m_mix->setListener([this](const qint16 *samples, int count) { onSpeakerSound(samples, count); });
}

SystemAudio::~SystemAudio()
{
    if (m_mix)
        m_mix->setListener({});
    m_capture.reset();
}

QList<IdentifiedDevice> SystemAudio::listed(bool input) const
{
    const SystemAudioSnapshot system = m_monitor->snapshot();
    if (!system.valid)
        throw AudioUnavailable(QStringLiteral("Audio du système indisponible : le service de son ne répond pas."));
    return listSystemDevices(system, input);
}

QList<IdentifiedDevice> SystemAudio::inputs()
{
    return listed(true);
}

QList<IdentifiedDevice> SystemAudio::outputs()
{
    return listed(false);
}

void SystemAudio::setRecordingDevice(const QString &deviceId)
{
    if (deviceId != kSystemDefaultDeviceId) {
        const QList<IdentifiedDevice> devices = listed(true);
        if (std::none_of(devices.cbegin(), devices.cend(), [&](const IdentifiedDevice &d) { return d.id == deviceId; }))
            throw Failure(QStringLiteral("Audio du système : micro %1 introuvable.").arg(deviceId));
    }
    m_chosenRecording = deviceId;
    // A stream the system itself moved (the default changed) is put back on the choice,
    // and pinned there; the default is followed only when it is the choice.
    m_monitor->setOwnRecordingTarget(systemInputName());
    // A choice made again (the device came back) reopens only when the capture is
    // elsewhere.
    if (m_capture && m_captureInput != systemInputName()) {
        m_capture.reset();
        openCapture();
    }
}

QString SystemAudio::systemInputName() const
{
    // The default is left to the system, so that it follows the system's own choice. A
    // chosen microphone that is unplugged leaves the call on the default; the choice stays
    // for when it comes back.
    if (m_chosenRecording.isEmpty() || m_chosenRecording == kSystemDefaultDeviceId)
        return {};
    const SystemAudioSnapshot system = m_monitor->snapshot();
    const bool listed = std::any_of(system.devices.cbegin(), system.devices.cend(),
                                    [&](const SystemAudioDevice &d) { return d.input && d.name == m_chosenRecording; });
    return listed ? m_chosenRecording : QString();
}

void SystemAudio::setPlayoutDevice(const QString &deviceId)
{
    const QString target = systemOutputName(deviceId, m_monitor->snapshot());
    if (target.isEmpty())
        throw Failure(QStringLiteral("Audio du système : sortie %1 introuvable.").arg(deviceId));
    m_chosenPlayout = deviceId;
    // What plays now moves; what opens later opens there (RoomSound asks chosenOutputName).
    m_monitor->moveOwnPlayback(target);
}

QString SystemAudio::chosenOutputName() const
{
    if (m_chosenPlayout.isEmpty() || m_chosenPlayout == kSystemDefaultDeviceId)
        return {};
    return systemOutputName(m_chosenPlayout, m_monitor->snapshot());
}

OwnedHandle SystemAudio::newMicrophoneSource()
{
    const Response r = m_engine->request(request::newFedMicrophoneSource());
    if (r.handle == 0)
        throw Failure(QStringLiteral("Audio du système : le micro n'a pas pu être ouvert."));
    OwnedHandle source = m_engine->own(r.handle);
    std::lock_guard lock(m_sourcesMutex);
    m_sources.push_back(source.id());
    return source;
}

void SystemAudio::forgetMicrophoneSource(HandleId source)
{
    std::lock_guard lock(m_sourcesMutex);
    std::erase(m_sources, source);
}

void SystemAudio::acquireRecording()
{
    if (m_recordingHolders == 0 || !m_capture)
        openCapture();
    ++m_recordingHolders;
}

void SystemAudio::releaseRecording()
{
    if (m_recordingHolders == 0)
        return;
    if (--m_recordingHolders == 0)
        m_capture.reset();
}

void SystemAudio::setVoiceActivation(std::optional<double> thresholdDbfs)
{
    m_gateCentiDb = thresholdDbfs ? int(std::lround(std::clamp(*thresholdDbfs, -100.0, 0.0) * 100.0)) : kGateOff;
}

void SystemAudio::listenToLevel(bool listening)
{
    m_levelListeners += listening ? 1 : -1;
}

void SystemAudio::openCapture()
{
    // The capture's state starts afresh, with no capture thread left to read it.
    m_capture.reset();
    m_gate.setThreshold(std::nullopt);
    m_levelPeak = -100.0;
    m_levelFrames = 0;
    const quint64 generation = ++m_captureGeneration;
    const QPointer<SystemAudio> self(this);
    m_captureInput = systemInputName();
    m_capture = MicrophoneCapture::open(
        m_captureInput, [this](qint16 *samples, int count) { onMicrophoneFrame(samples, count); },
        [self, generation](const QString &description) {
            QMetaObject::invokeMethod(
                self.data(),
                [self, generation, description] {
                    if (self && self->m_captureGeneration == generation)
                        self->onCaptureFailed(description);
                },
                Qt::QueuedConnection);
        });
}

void SystemAudio::onCaptureFailed(const QString &description)
{
    // The thread has ended; holders keep holding and the next acquire opens anew.
    m_capture.reset();
    debug::line(lcVoice(), QStringLiteral("Voix : micro interrompu : %1").arg(description));
    Q_EMIT recordingFailed(description);
}

void SystemAudio::onMicrophoneFrame(qint16 *samples, int count)
{
    try {
        // The speakers' blocks played by now go first, so the canceller knows them before
        // their echo comes.
        qint16 played[EchoReference::kBlockSamples];
        const qint64 now = EchoReference::nowUs();
        while (m_reference.takeDue(now, played))
            m_engine->requestFromAudioThread(request::apmProcessReverseStream(m_apm.id(), played, EchoReference::kBlockSamples));
        const Response processed = m_engine->requestFromAudioThread(request::apmProcessStream(m_apm.id(), samples, count));
        if (processed.error)
            return;
        // The level of what would be sent: the echo of the room and the room's noise do
        // not open the gate, nor move the meter.
        const double peak = peakDbfs(samples, count);
        reportLevel(peak);
        const int wanted = m_gateCentiDb;
        const std::optional<double> threshold = wanted == kGateOff ? std::nullopt : std::optional<double>(wanted / 100.0);
        if (threshold != m_gate.threshold())
            m_gate.setThreshold(threshold);
        std::lock_guard lock(m_sourcesMutex);
        m_gate.push(samples, count, peak, [this](const qint16 *frame, int frameSamples) {
            for (HandleId source : m_sources)
                m_engine->requestFromAudioThread(request::captureAudioFrame(source, frame, frameSamples));
        });
    } catch (const Failure &) {
        // A frame the engine refused is a frame lost; the next one tries again.
    }
}

void SystemAudio::reportLevel(double peakDbfs)
{
    if (m_levelListeners <= 0) {
        m_levelFrames = 0;
        m_levelPeak = -100.0;
        return;
    }
    m_levelPeak = std::max(m_levelPeak, peakDbfs);
    if (++m_levelFrames < kLevelFrames)
        return;
    QMetaObject::invokeMethod(this, [this, dbfs = m_levelPeak] { Q_EMIT microphoneLevel(dbfs); }, Qt::QueuedConnection);
    m_levelFrames = 0;
    m_levelPeak = -100.0;
}

void SystemAudio::onSpeakerSound(const qint16 *samples, int count)
{
    m_reference.push(samples, count, EchoReference::nowUs());
}

} // namespace twc::engine
