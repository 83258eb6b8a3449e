#pragma once

// The engine's platform audio module: the operating system's microphones and outputs,
// shared by every room client of the process. Lives on the UI thread.
//
// The module starts recording when it is created; we stop it at once, and record only
// while some room holds the microphone (acquireRecording/releaseRecording).

#include "voice/device_identity.h"
#include "voice/engine/engine_client.h"

#include <memory>
#include <optional>

namespace twc::engine {

class PlatformAudio {
public:
    // Creates the module and stops its recording. Throws twc::Failure. The monitor (may be
    // null) names the devices stably and moves playout that the engine cannot move.
    PlatformAudio(std::shared_ptr<EngineClient> engine, std::shared_ptr<DeviceMonitor> monitor = {});

    DeviceLists devices();
    // Both directions with stable ids (see device_identity.h).
    QList<IdentifiedDevice> inputs();
    QList<IdentifiedDevice> outputs();

    // deviceId is a stable id. Throws twc::Failure when the device is not listed now. A
    // choice the engine already has, with the system's devices as they were then, is not
    // sent again: changing the recording device restarts the microphone.
    void setRecordingDevice(const QString &deviceId);
    // While remote audio plays, the engine cannot change its output. The system then moves
    // our playback to the device at once (PulseAudio), and the engine takes the choice when
    // its playout next stops; where the system cannot move it, this throws, saying the
    // output will serve from the next call.
    void setPlayoutDevice(const QString &deviceId);
    void applyPendingPlayout();
    // The system's name of the output chosen (empty: the system's default, or none known).
    QString chosenOutputName() const;
    QString pendingPlayout() const { return m_pendingPlayout; }

    // A microphone source fed by this module (echo cancellation, noise suppression and
    // automatic gain control on).
    OwnedHandle newMicrophoneSource();

    // Recording runs while at least one holder wants it.
    void acquireRecording();
    void releaseRecording();
    int recordingHolders() const { return m_recordingHolders; }

    // The engine sets both devices back to the system's default when its audio starts with
    // a first room: a joined room puts the chosen ones back. A device that is gone or that
    // cannot change now is logged and left as it is.
    void reapplyChoices();

private:
    void check(const Response &response, const QString &what);
    // What the engine was last given for one direction, and the system's devices then.
    struct Applied {
        QString deviceId;
        QString guid;
        SystemAudioSnapshot system;
    };
    // Whether deviceId is already in place; false without a system view to compare with.
    bool alreadyApplied(const std::optional<Applied> &applied, const QString &deviceId, const QString &guid) const;
    std::optional<Applied> appliedNow(const QString &deviceId, const QString &guid) const;

    QString engineGuid(const QString &deviceId, bool input);

    std::shared_ptr<EngineClient> m_engine;
    std::shared_ptr<DeviceMonitor> m_monitor;
    OwnedHandle m_handle;
    int m_recordingHolders = 0;
    QString m_pendingPlayout;
    QString m_chosenRecording;
    QString m_chosenPlayout;
    // The last listing with stable ids, and the system's list it was matched with.
    QList<IdentifiedDevice> m_inputs;
    QList<IdentifiedDevice> m_outputs;
    SystemAudioSnapshot m_inputsSystem;
    SystemAudioSnapshot m_outputsSystem;
    std::optional<Applied> m_appliedRecording;
    std::optional<Applied> m_appliedPlayout;
};

} // namespace twc::engine
