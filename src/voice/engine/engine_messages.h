#pragma once

// The converter between the engine's protobuf messages and our own small structs.
// Only engine_messages.cpp sees protobuf; everything else speaks these types and
// opaque request bytes.

#include "voice/engine/engine_library.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace twc::engine {

struct DeviceInfo {
    quint32 index = 0;
    QString name;
    QString guid; // the engine's identifier for selecting the device
    bool operator==(const DeviceInfo &) const = default;
};

struct DeviceLists {
    QList<DeviceInfo> playout;
    QList<DeviceInfo> recording;
};

enum class LogLevel { Error, Warn, Info, Debug, Trace };

struct LogLine {
    LogLevel level = LogLevel::Info;
    QString target;
    QString message;
};

enum class ConnectionState { Disconnected, Connected, Reconnecting };

enum class ConnectionQuality { Poor, Good, Excellent, Lost };

// A room event that the room client acts on; other room events are not decoded.
struct RoomSignal {
    // Objects: the engine handed over remote objects (participants, publications, tracks,
    // stream readers) whose handles must be given back.
    enum class Kind {
        ConnectionStateChanged, Disconnected, Reconnecting, Reconnected, Objects,
        // The room panel's events. ParticipantJoined and TrackPublished also hand objects over.
        ParticipantJoined, ParticipantLeft, TrackPublished, TrackUnpublished, TrackMuted, TrackUnmuted,
        ActiveSpeakers, NameChanged, QualityChanged,
        // A remote track is ours to receive (its handle in objects) or no longer.
        TrackSubscribed, TrackUnsubscribed,
        // The organisers' hand: the server unpublished our track (trackSid), or changed what
        // a participant (identity) may publish (mayPublishMicrophone).
        LocalTrackUnpublished, PermissionChanged
    };
    Kind kind = Kind::ConnectionStateChanged;
    HandleId room = 0;
    ConnectionState state = ConnectionState::Connected; // ConnectionStateChanged only
    QString reason;                                     // Disconnected only: the engine's reason name
    QList<HandleId> objects;                            // Objects, ParticipantJoined, TrackPublished
    QString identity;    // the participant concerned (the panel's kinds but ActiveSpeakers)
    QString name;        // ParticipantJoined, NameChanged: the name the access token gives
    QString trackSid;    // TrackPublished, TrackUnpublished, TrackMuted, TrackUnmuted, Track(Un)Subscribed
    bool audio = false;      // TrackSubscribed: the track carries sound
    bool microphone = false; // TrackPublished: the track's source is a microphone
    bool muted = false;      // TrackPublished
    bool mayPublishMicrophone = true; // PermissionChanged
    QStringList speakers;    // ActiveSpeakers: identities, loudest first
    ConnectionQuality quality = ConnectionQuality::Good; // QualityChanged
};

// A track of a participant already in the room when we joined.
struct TrackState {
    QString sid;
    bool microphone = false;
    bool muted = false;
    bool operator==(const TrackState &) const = default;
};

struct ParticipantState {
    QString identity;
    QString name;
    QList<TrackState> tracks;
    qint64 joinedAtMs = 0;
    bool operator==(const ParticipantState &) const = default;
};

struct ConnectResult {
    HandleId room = 0;
    HandleId localParticipant = 0;
    QString roomName;
    QString identity;
    // The participants already in the room and their publications, handed over with it.
    QList<HandleId> remoteObjects;
    QString localName;
    // Whether the access token lets us publish a microphone.
    bool mayPublishMicrophone = true;
    // The same participants, in the order they joined the room.
    QList<ParticipantState> participants;
};

struct PublicationResult {
    HandleId publication = 0;
    QString sid;
    QString name;
    QString mimeType;
};

// One frame of a remote track's sound: signed 16-bit samples, interleaved, that stay in the
// engine's memory until the buffer handle is dropped.
struct AudioFrame {
    HandleId stream = 0;
    HandleId buffer = 0;
    const qint16 *samples = nullptr;
    int channels = 0;
    int sampleRate = 0;
    int samplesPerChannel = 0;
};

// What the room's media path has received so far, summed over both peer connections and
// all their transports and candidate pairs. Each counter only grows while a path lives;
// a new path after a reconnection starts from zero again.
struct MediaPathCounters {
    int transports = 0;            // transports and candidate pairs reported
    quint64 bytesReceived = 0;     // media, RTCP and data channels through the transports
    quint64 packetsReceived = 0;
    quint64 stunReceived = 0;      // ICE checks and their answers on the candidate pairs
    quint64 audioPacketsSent = 0;  // RTP packets of the published audio
    // One figure that grows whenever anything at all came in.
    quint64 total() const { return bytesReceived + packetsReceived + stunReceived; }
};

// One event from the engine, decoded as far as we use it.
struct Event {
    enum class Kind {
        Other, ConnectDone, DisconnectDone, PublishDone, SessionStatsDone, ScenarioDone, Room, Logs, Panic, AudioFrame
    };
    Kind kind = Kind::Other;
    quint64 asyncId = 0;           // the *Done kinds
    std::optional<QString> error;  // ConnectDone, PublishDone, SessionStatsDone, ScenarioDone: the engine's failure text
    ConnectResult connected;       // ConnectDone without error
    PublicationResult publication; // PublishDone without error
    MediaPathCounters mediaPath;   // SessionStatsDone without error
    RoomSignal room;               // Room
    QList<LogLine> logs;           // Logs
    QString panicMessage;          // Panic
    AudioFrame audio;              // AudioFrame

    bool isCallback() const
    {
        return kind == Kind::ConnectDone || kind == Kind::DisconnectDone || kind == Kind::PublishDone
            || kind == Kind::SessionStatsDone || kind == Kind::ScenarioDone;
    }
};

// Undecodable bytes give Kind::Other.
Event decodeEvent(const std::uint8_t *data, std::size_t size);

// The immediate answer to a request.
struct Response {
    enum class Kind {
        Other, Connect, Disconnect, PublishTrack, CreateAudioTrack, LocalTrackMute, NewAudioSource,
        NewPlatformAudio, GetAudioDevices, SetRecordingDevice, SetPlayoutDevice, StartRecording,
        StopRecording, ReadyForRoomEvent, NewAudioStream, CaptureAudioFrame, NewApm, ApmProcess,
        ApmSetStreamDelay, SessionStats, SimulateScenario
    };
    Kind kind = Kind::Other;
    quint64 asyncId = 0;          // Connect, Disconnect, PublishTrack, SessionStats, SimulateScenario
    HandleId handle = 0;          // CreateAudioTrack, NewAudioSource, NewPlatformAudio, NewAudioStream, NewApm
    std::optional<QString> error; // NewPlatformAudio, GetAudioDevices, Set*Device, Start/StopRecording, Apm*
    DeviceLists devices;          // GetAudioDevices
    bool muted = false;           // LocalTrackMute
};

// Throws twc::Failure when the bytes are not a response.
Response decodeResponse(const QByteArray &bytes);

// A failed connect whose signalling worked but whose sound path never opened: every
// candidate (UDP, then the media server's TCP port) was tried and none got through, as
// behind a firewall that blocks them.
bool soundPathBlocked(const QString &connectError);

// What the microphone track is published with (the defaults that reach the server).
struct MicrophonePublishOptions {
    bool dtx = true;
    bool red = true;
    quint64 maxBitrate = 48000;
};

// Requests, serialised. Requests answered later carry the async id that their
// callback will bear.
namespace request {
QByteArray connect(const QString &url, const QString &token, quint64 asyncId);
QByteArray readyForRoomEvents(HandleId room);
QByteArray disconnect(HandleId room, quint64 asyncId);
QByteArray newPlatformAudio();
QByteArray getAudioDevices(HandleId platformAudio);
QByteArray setRecordingDevice(HandleId platformAudio, const QString &deviceId);
QByteArray setPlayoutDevice(HandleId platformAudio, const QString &deviceId);
QByteArray startRecording(HandleId platformAudio);
QByteArray stopRecording(HandleId platformAudio);
// A source fed by the platform's microphone, echo cancellation, noise suppression and
// automatic gain control on.
QByteArray newMicrophoneSource(HandleId platformAudio);
// A source we feed ourselves with 10 ms frames of 48 kHz mono; they go out as they come
// (no queue in the engine).
QByteArray newFedMicrophoneSource();
// 16-bit mono samples at 48 kHz, copied by the engine before it answers.
QByteArray captureAudioFrame(HandleId source, const qint16 *samples, int count);
QByteArray newApm(bool echoCancellation, bool gainControl, bool highPass, bool noiseSuppression);
// 10 ms of 16-bit mono samples at 48 kHz, processed in place: the microphone (near end),
// or what the speakers play (the echo canceller's reference).
QByteArray apmProcessStream(HandleId apm, qint16 *samples, int count);
QByteArray apmProcessReverseStream(HandleId apm, qint16 *samples, int count);
QByteArray apmSetStreamDelay(HandleId apm, int delayMs);
QByteArray createAudioTrack(const QString &name, HandleId source);
QByteArray publishMicrophone(HandleId localParticipant, HandleId track, quint64 asyncId,
                             const MicrophonePublishOptions &options = {});
QByteArray muteTrack(HandleId track, bool mute);
// Takes our published track out of the room and stops it; the engine says
// LocalTrackUnpublished when done.
QByteArray unpublishTrack(HandleId localParticipant, const QString &trackSid);
// A stream of a remote track's decoded sound, resampled to the rate and channels asked.
QByteArray newAudioStream(HandleId track, int sampleRate, int channels);
// The room's peer connections' statistics, answered by SessionStatsDone.
QByteArray sessionStats(HandleId room, quint64 asyncId);
// Closes the signalling link as if it had dropped: the engine resumes the session, which
// restarts ICE on both peer connections. Answered by ScenarioDone.
QByteArray resumeSession(HandleId room, quint64 asyncId);
} // namespace request

} // namespace twc::engine
