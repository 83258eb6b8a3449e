#pragma once

// The platform boundary: small interfaces handed to the page state. Production
// code and most tests use the real implementations; a test double stands in only
// where a fault must be injected that the real component cannot produce on demand.
//
// Every coroutine here runs on the UI thread and reports failure by throwing
// twc::Failure (or another std::exception) from the awaited task.

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace twc {

// One media device as the voice client reports it.
struct AudioDevice {
    QString deviceId;
    QString label;
    QString kind; // "audioinput", "audiooutput" or "videoinput" on the desktop
    bool operator==(const AudioDevice &) const = default;
};

// The operating system's per-user credential store (Credential Manager, Secret Service).
class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // The secret stored under key, or nullopt when there is no entry. Throws when the store
    // cannot be read at all.
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    // Throws when the store cannot be written.
    virtual QCoro::Task<void> write(QString key, QString secret) = 0;
};

// A process started by the launcher and left to run on its own.
class StartedProcess {
public:
    virtual ~StartedProcess() = default;
    // Whether that very process still runs (a reused process id does not count).
    virtual bool running() const = 0;
};

// Starting a process without a shell, standard streams on the null device, not waited for.
class ProcessStarter {
public:
    virtual ~ProcessStarter() = default;
    // Completes once the process has started; throws with the platform's description otherwise.
    virtual QCoro::Task<std::shared_ptr<StartedProcess>> start(QString program, QStringList arguments,
                                                              QString workingFolder) = 0;
};

class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Completes once the platform holds the text; throws when it cannot take it.
    virtual QCoro::Task<void> setText(QString text) = 0;
};

// File existence tests (true only for an existing regular file, never for a folder).
class FileSystem {
public:
    virtual ~FileSystem() = default;
    virtual bool fileExistsBlocking(const QString &path) = 0;
    virtual QCoro::Task<bool> fileExists(QString path) = 0;
};

// The process environment and the running executable.
class Environment {
public:
    virtual ~Environment() = default;
    virtual std::optional<QString> variable(const QString &name) const = 0;
    // Absolute path of the running executable, links resolved.
    virtual QString executablePath() const = 0;
};

// One person in a joined voice room, as the room panel shows them.
struct VoiceParticipant {
    QString identity;
    QString name; // the name the access token gives; may be empty
    bool local = false;
    bool speaking = false;
    bool muted = true; // sends no sound: no microphone published, or it is muted
    bool operator==(const VoiceParticipant &) const = default;
};

// One LiveKit room connection. Lives on the UI thread. Owned by the page state.
class VoiceRoomClient : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~VoiceRoomClient() override = default;

    // Completes when the room named by the access token has been joined.
    virtual QCoro::Task<void> connect(QString url, QString accessToken) = 0;
    // First "on" in a room publishes the microphone track; later calls mute/unmute;
    // "off" with nothing published does nothing.
    virtual QCoro::Task<void> setMicrophoneEnabled(bool enabled) = 0;
    virtual bool hasLocalParticipant() const = 0;
    // Leaves the room and ends published tracks; completes at once when already closed.
    virtual QCoro::Task<void> disconnect() = 0;
    virtual QCoro::Task<void> selectAudioInput(AudioDevice device) = 0;
    virtual QCoro::Task<void> selectAudioOutput(AudioDevice device) = 0;
    // Why the system's audio cannot serve this client (no sound server, no device), or
    // empty when it can.
    virtual QString audioUnavailableReason() const { return {}; }

    // The room panel's view of the connection; roomViewChanged() tells of any change.
    // The people of the joined room: the local participant first, then the others in the
    // order they joined. Empty before the room is joined and once it is left or lost.
    virtual QList<VoiceParticipant> participants() const { return {}; }
    // The engine is reconnecting by itself; the room is still ours.
    virtual bool reconnecting() const { return false; }
    // The media server rates the local participant's connection poor (or lost).
    virtual bool weakConnection() const { return false; }
    // The organisers' hand, told by roomViewChanged() too. Whether the media server lets
    // us publish a microphone now (the access token's grant, changed by an organiser):
    // while it does not, setMicrophoneEnabled(true) throws.
    virtual bool speakingAllowed() const { return true; }
    // Whether the media server muted our microphone (not our own call); ends at our next
    // setMicrophoneEnabled.
    virtual bool mutedByServer() const { return false; }
    // A microphone track is published (muted or not).
    virtual bool microphonePublished() const { return false; }
    // Whether the room is heard. A room handed over fades out over fadeMs and stays
    // subscribed, silent, so that coming back to it is heard at once.
    virtual void setHeard(bool heard, int fadeMs)
    {
        Q_UNUSED(heard);
        Q_UNUSED(fadeMs);
    }
    // The room's sound reaches the player, or nobody in it sends any: from then on a
    // hand-over may fade out the room it came from without a gap.
    virtual bool soundFlowing() const { return true; }

Q_SIGNALS:
    // The connection has ended for good (not a reconnect in progress); reason is the
    // engine's text.
    void connectionLost(const QString &reason);
    void roomViewChanged();
};

// Tells when the system's audio devices or its default devices change. Lives on the UI
// thread; devicesChanged comes there, once for a burst of changes.
class AudioDeviceWatch : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~AudioDeviceWatch() override = default;
Q_SIGNALS:
    void devicesChanged();
    // The system's sound service went away (stopped, restarted, crashed): every stream and
    // device the process had is gone.
    void systemAudioLost();
    // The sound service answers again after a loss, or for the first time after the
    // process started without it; the device lists are current again.
    void systemAudioBack();
};

// A microphone opened for a level check, nothing published. Lives on the UI thread;
// closing it (or destroying it) releases the device.
class MicrophoneLevelMeter : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~MicrophoneLevelMeter() override = default;
    virtual void close() = 0;
Q_SIGNALS:
    // Peak level of the last few tens of milliseconds, in dBFS (-100 for digital silence).
    void level(double dbfs);
    // The device could not be opened or was lost; description is the platform's text.
    void failed(const QString &description);
};

// The voice client's factory and device facility.
class VoiceFacility {
public:
    virtual ~VoiceFacility() = default;
    // A new client with the default options (automatic subscription on); not connected.
    // Throws when the engine is unavailable.
    virtual std::unique_ptr<VoiceRoomClient> createRoomClient() = 0;
    // Every media device of every kind, in the platform's order. Needs no room.
    virtual QCoro::Task<QList<AudioDevice>> listDevices() = 0;
    // Loudness of everything the application plays, 0 (silent) to 1 (unchanged), now and
    // for the audio it opens later (each new room's playout). Never throws: a system that
    // cannot take it is told on the debug console.
    virtual void setOutputVolume(double volume) { (void)volume; }
    // What the player hears of one other participant, 0 (silent) to 2 (twice as loud), by
    // identity, in the room joined now and in every later one; an identity never set plays
    // at 1. Never throws.
    virtual void setParticipantVolume(const QString &identity, double volume)
    {
        (void)identity;
        (void)volume;
    }
    // Whether this platform can give one participant a volume of their own.
    virtual bool participantVolumeAvailable() const { return false; }

    // The system's device changes; null where the platform cannot report them.
    virtual AudioDeviceWatch *deviceWatch() { return nullptr; }
    // Opens the input (an id of listDevices, or the system default) for a level check;
    // null where the platform has no such check. Throws twc::Failure when it cannot open it.
    virtual std::unique_ptr<MicrophoneLevelMeter> openLevelMeter(QString inputDeviceId)
    {
        Q_UNUSED(inputDeviceId);
        return nullptr;
    }
    // The level of what the call's own recording sends, without opening the microphone a
    // second time; null where the platform has none (openLevelMeter serves then).
    virtual std::unique_ptr<MicrophoneLevelMeter> openCallLevelMeter() { return nullptr; }
    // Voice activation for every room: with a threshold (peak dBFS of what would be sent),
    // the microphone is sent only while it is reached; without, whenever it is on.
    virtual void setVoiceActivation(std::optional<double> thresholdDbfs) { Q_UNUSED(thresholdDbfs); }
};

// The id under which each list offers the system's default device.
inline const QString kSystemDefaultDeviceId = QStringLiteral("default");

} // namespace twc
