#pragma once

// The engine's platform audio module: the operating system's microphones and outputs,
// shared by every room client of the process. Lives on the UI thread.
//
// The module starts recording when it is created; we stop it at once, and record only
// while some room holds the microphone (acquireRecording/releaseRecording).

#include "voice/engine/engine_client.h"

#include <memory>

namespace twc::engine {

class PlatformAudio {
public:
    // Creates the module and stops its recording. Throws twc::Failure.
    explicit PlatformAudio(std::shared_ptr<EngineClient> engine);

    DeviceLists devices();
    void setRecordingDevice(const QString &deviceId);
    // While remote audio plays, the engine cannot change the output: the choice is then
    // kept and applied by applyPendingPlayout once playout has stopped (a room left).
    void setPlayoutDevice(const QString &deviceId);
    void applyPendingPlayout();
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

    std::shared_ptr<EngineClient> m_engine;
    OwnedHandle m_handle;
    int m_recordingHolders = 0;
    QString m_pendingPlayout;
    QString m_chosenRecording;
    QString m_chosenPlayout;
};

} // namespace twc::engine
