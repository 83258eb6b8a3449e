#pragma once

// The operating system's audio as the voice uses it, owned by the launcher rather than by
// the engine: the devices come from the system's own list, the microphone is recorded by
// our own stream, cleaned by the engine's audio processing (echo cancellation with the
// room's sound as its reference, noise suppression, gain control, high-pass) and handed
// to the engine as a source we feed; the room is played only by our mix. The engine never
// opens a device itself, so a sound server that restarts is simply opened again.
//
// One per process, shared by every room client. Lives on the UI thread; the capture
// and the mix's output call in from their own threads.

#include "voice/device_identity.h"
#include "voice/echo_reference.h"
#include "voice/engine/engine_client.h"
#include "voice/voice_gate.h"

#include <QObject>

#include <atomic>
#include <climits>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace twc {
class MicrophoneCapture;
class RemoteAudioMix;
}

namespace twc::engine {

class SystemAudio : public QObject {
    Q_OBJECT
public:
    // Throws twc::AudioUnavailable when the system's sound service has no list to give.
    // mix (may be null) is what the speakers play: the echo canceller listens to it.
    SystemAudio(std::shared_ptr<EngineClient> engine, std::shared_ptr<DeviceMonitor> monitor,
                std::shared_ptr<RemoteAudioMix> mix);
    ~SystemAudio() override;

    // Both directions with stable ids: the system's names, and kSystemDefaultDeviceId
    // first for whatever the system's default is.
    QList<IdentifiedDevice> inputs();
    QList<IdentifiedDevice> outputs();

    // deviceId is a stable id. Throws twc::Failure when the device is not listed now.
    // A recording under way moves to the new microphone at once.
    void setRecordingDevice(const QString &deviceId);
    // Our mix's output moves at once (the system moves our playback stream).
    void setPlayoutDevice(const QString &deviceId);
    // The system's name of the output chosen (empty: the system's default, or none known).
    QString chosenOutputName() const;

    // A source fed with the processed microphone while recording runs. Give it back with
    // forgetMicrophoneSource before dropping its handle.
    OwnedHandle newMicrophoneSource();
    void forgetMicrophoneSource(HandleId source);

    // Recording runs while at least one holder wants it. Throws twc::AudioUnavailable when
    // the microphone cannot open.
    void acquireRecording();
    void releaseRecording();
    int recordingHolders() const { return m_recordingHolders; }

    // Voice activation: with a threshold (peak dBFS), only the player's speech is fed to
    // the sources (voice/voice_gate.h); without, all the microphone is. Takes effect at
    // the next frame.
    void setVoiceActivation(std::optional<double> thresholdDbfs);

    // The level of what the recording would send, echo and noise taken out, about twenty
    // times a second while it runs and something listens (microphoneLevel).
    void listenToLevel(bool listening);

Q_SIGNALS:
    // The recording stopped by itself (the device or the sound server went away).
    void recordingFailed(const QString &description);
    // Peak dBFS of the last 50 ms, on the UI thread.
    void microphoneLevel(double dbfs);

private:
    QList<IdentifiedDevice> listed(bool input) const;
    QString systemInputName() const;
    void openCapture();
    void onCaptureFailed(const QString &description);
    // On the capture's thread.
    void onMicrophoneFrame(qint16 *samples, int count);
    void reportLevel(double peakDbfs);
    // On the output's thread.
    void onSpeakerSound(const qint16 *samples, int count);

    std::shared_ptr<EngineClient> m_engine;
    std::shared_ptr<DeviceMonitor> m_monitor;
    std::shared_ptr<RemoteAudioMix> m_mix;
    OwnedHandle m_apm;
    int m_recordingHolders = 0;
    QString m_chosenRecording;
    QString m_chosenPlayout;
    std::unique_ptr<MicrophoneCapture> m_capture;
    QString m_captureInput; // the system's name it opened (empty: the default)
    quint64 m_captureGeneration = 0;

    std::mutex m_sourcesMutex;
    std::vector<HandleId> m_sources;

    // The speakers' sound, given to the echo canceller at the pace it plays.
    EchoReference m_reference;

    // Set on the UI thread, read by the capture's: hundredths of a dB, kGateOff for none.
    static constexpr int kGateOff = INT_MIN;
    std::atomic<int> m_gateCentiDb{kGateOff};
    std::atomic<int> m_levelListeners{0};
    // The capture's thread only (reset before each capture opens).
    VoiceGate m_gate;
    double m_levelPeak = -100.0;
    int m_levelFrames = 0;
};

} // namespace twc::engine
