#pragma once

// The system's audio devices as the operating system names them, watched for changes:
// PulseAudio's subscription on Linux, Core Audio's endpoint notifications on Windows.
// The voice engine lists devices only by position; these names are what a saved choice
// keeps, and what tells the launcher that a headset came or went.

#include "state/platform.h"

#include <QList>
#include <QString>

#include <memory>

namespace twc {

struct SystemAudioDevice {
    QString name;        // the system's own name: PulseAudio's device name, Windows' endpoint id
    QString description; // the human name, which the voice engine shows for the device
    bool input = false;
    bool operator==(const SystemAudioDevice &) const = default;
};

struct SystemAudioSnapshot {
    QList<SystemAudioDevice> devices; // in the system's order; no sink monitors
    QString defaultInput;             // names of the system's default devices
    QString defaultOutput;
    bool valid = false; // false until the system has answered once
    bool operator==(const SystemAudioSnapshot &) const = default;
};

// Lives on the UI thread; devicesChanged comes there, once for a burst of changes.
class DeviceMonitor : public AudioDeviceWatch {
    Q_OBJECT
public:
    using AudioDeviceWatch::AudioDeviceWatch;

    // The latest list the system gave; cheap, never waits for the system.
    virtual SystemAudioSnapshot snapshot() const = 0;
    // Moves the sound this process plays to the output named, at once; false where the
    // platform offers no such move or the output is gone.
    virtual bool moveOwnPlayback(const QString &outputName);
    // Every playback this process starts from now on goes to the output named (empty:
    // wherever it was opened). The voice engine opens a new stream at each call and may
    // open it on the default device; this keeps the user's choice.
    virtual void setOwnPlaybackTarget(const QString &outputName);
    // The same for the voice engine's recording (the microphone check's own stream is left
    // where it was opened); moves what records now as well.
    virtual void setOwnRecordingTarget(const QString &inputName);
    // Change notifications received from the system since start (for the soak figures).
    virtual quint64 notifications() const = 0;

    // The platform's monitor, already listening; null on a platform without one or when
    // the system's sound service cannot be reached.
    static std::unique_ptr<DeviceMonitor> create();
};

} // namespace twc
