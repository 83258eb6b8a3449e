#include "voice/engine/engine_messages.h"

#include "state/failure.h"
#include "voice/engine/livekit_engine.pb.h"

#include <algorithm>

namespace twc::engine {
namespace pb = twc::engine::proto;

namespace {

QString text(const std::string &s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

LogLevel logLevel(pb::LogLevel level)
{
    switch (level) {
    case pb::LOG_ERROR: return LogLevel::Error;
    case pb::LOG_WARN: return LogLevel::Warn;
    case pb::LOG_INFO: return LogLevel::Info;
    case pb::LOG_DEBUG: return LogLevel::Debug;
    case pb::LOG_TRACE: return LogLevel::Trace;
    }
    return LogLevel::Info;
}

QList<DeviceInfo> devices(const google::protobuf::RepeatedPtrField<pb::AudioDeviceInfo> &list)
{
    QList<DeviceInfo> out;
    out.reserve(list.size());
    for (const pb::AudioDeviceInfo &d : list)
        out.append(DeviceInfo{d.index(), text(d.name()), text(d.guid())});
    return out;
}

std::optional<QString> errorOf(bool has, const std::string &error)
{
    // The engine sends an empty error field in some answers that succeeded.
    if (!has || error.empty())
        return std::nullopt;
    return text(error);
}

QList<HandleId> handedOver(const pb::OwnedObject &object)
{
    if (object.has_handle() && object.handle().id() != 0)
        return {object.handle().id()};
    return {};
}

QList<HandleId> handedOver(const pb::FfiOwnedHandle &handle)
{
    return handle.id() != 0 ? QList<HandleId>{handle.id()} : QList<HandleId>{};
}

TrackState trackState(const pb::TrackPublicationInfo &info)
{
    return {text(info.sid()), info.source() == pb::SOURCE_MICROPHONE, info.muted()};
}

// No permission given: the server left the token's grants as they were, which let us join.
bool mayPublishMicrophone(const pb::ParticipantPermission &permission, bool given)
{
    if (!given)
        return true;
    if (!permission.can_publish())
        return false;
    const auto &sources = permission.can_publish_sources();
    return sources.empty() || std::find(sources.begin(), sources.end(), pb::SOURCE_MICROPHONE) != sources.end();
}

ConnectionQuality quality(pb::ConnectionQuality q)
{
    switch (q) {
    case pb::QUALITY_POOR: return ConnectionQuality::Poor;
    case pb::QUALITY_GOOD: return ConnectionQuality::Good;
    case pb::QUALITY_EXCELLENT: return ConnectionQuality::Excellent;
    case pb::QUALITY_LOST: return ConnectionQuality::Lost;
    }
    return ConnectionQuality::Good;
}

void readTrack(RoomSignal &signal, RoomSignal::Kind kind, const pb::ParticipantTrack &track)
{
    signal.kind = kind;
    signal.identity = text(track.participant_identity());
    signal.trackSid = text(track.track_sid());
}

// The room's own connection, and objects handed over that we only release.
bool readConnection(const pb::RoomEvent &event, RoomSignal &signal)
{
    switch (event.message_case()) {
    case pb::RoomEvent::kConnectionStateChanged:
        signal.kind = RoomSignal::Kind::ConnectionStateChanged;
        switch (event.connection_state_changed().state()) {
        case pb::CONN_DISCONNECTED: signal.state = ConnectionState::Disconnected; break;
        case pb::CONN_CONNECTED: signal.state = ConnectionState::Connected; break;
        case pb::CONN_RECONNECTING: signal.state = ConnectionState::Reconnecting; break;
        }
        return true;
    case pb::RoomEvent::kDisconnected:
        signal.kind = RoomSignal::Kind::Disconnected;
        signal.reason = text(pb::DisconnectReason_Name(event.disconnected().reason()));
        return true;
    case pb::RoomEvent::kReconnecting:
        signal.kind = RoomSignal::Kind::Reconnecting;
        return true;
    case pb::RoomEvent::kReconnected:
        signal.kind = RoomSignal::Kind::Reconnected;
        return true;
    case pb::RoomEvent::kByteStreamOpened:
        signal.kind = RoomSignal::Kind::Objects;
        signal.objects = handedOver(event.byte_stream_opened().reader());
        return true;
    case pb::RoomEvent::kTextStreamOpened:
        signal.kind = RoomSignal::Kind::Objects;
        signal.objects = handedOver(event.text_stream_opened().reader());
        return true;
    case pb::RoomEvent::kDataTrackPublished:
        signal.kind = RoomSignal::Kind::Objects;
        signal.objects = handedOver(event.data_track_published().track());
        return true;
    default:
        return false;
    }
}

bool readParticipant(const pb::RoomEvent &event, RoomSignal &signal)
{
    switch (event.message_case()) {
    case pb::RoomEvent::kParticipantConnected: {
        const pb::OwnedParticipant &p = event.participant_connected().info();
        signal.kind = RoomSignal::Kind::ParticipantJoined;
        signal.objects = handedOver(p.handle());
        signal.identity = text(p.info().identity());
        signal.name = text(p.info().name());
        return true;
    }
    case pb::RoomEvent::kParticipantDisconnected:
        signal.kind = RoomSignal::Kind::ParticipantLeft;
        signal.identity = text(event.participant_disconnected().participant_identity());
        return true;
    case pb::RoomEvent::kActiveSpeakersChanged:
        signal.kind = RoomSignal::Kind::ActiveSpeakers;
        for (const std::string &identity : event.active_speakers_changed().participant_identities())
            signal.speakers.append(text(identity));
        return true;
    case pb::RoomEvent::kParticipantNameChanged:
        signal.kind = RoomSignal::Kind::NameChanged;
        signal.identity = text(event.participant_name_changed().participant_identity());
        signal.name = text(event.participant_name_changed().name());
        return true;
    case pb::RoomEvent::kConnectionQualityChanged:
        signal.kind = RoomSignal::Kind::QualityChanged;
        signal.identity = text(event.connection_quality_changed().participant_identity());
        signal.quality = quality(event.connection_quality_changed().quality());
        return true;
    case pb::RoomEvent::kParticipantPermissionChanged: {
        const pb::ParticipantPermissionChanged &changed = event.participant_permission_changed();
        signal.kind = RoomSignal::Kind::PermissionChanged;
        signal.identity = text(changed.participant_identity());
        signal.mayPublishMicrophone = mayPublishMicrophone(changed.permission(), changed.has_permission());
        return true;
    }
    default:
        return false;
    }
}

bool readTracks(const pb::RoomEvent &event, RoomSignal &signal)
{
    switch (event.message_case()) {
    case pb::RoomEvent::kTrackPublished: {
        const pb::TrackPublished &published = event.track_published();
        signal.kind = RoomSignal::Kind::TrackPublished;
        signal.objects = handedOver(published.publication().handle());
        signal.identity = text(published.participant_identity());
        const TrackState track = trackState(published.publication().info());
        signal.trackSid = track.sid;
        signal.microphone = track.microphone;
        signal.muted = track.muted;
        return true;
    }
    case pb::RoomEvent::kTrackUnpublished:
        readTrack(signal, RoomSignal::Kind::TrackUnpublished, event.track_unpublished());
        return true;
    case pb::RoomEvent::kTrackMuted:
        readTrack(signal, RoomSignal::Kind::TrackMuted, event.track_muted());
        return true;
    case pb::RoomEvent::kTrackUnmuted:
        readTrack(signal, RoomSignal::Kind::TrackUnmuted, event.track_unmuted());
        return true;
    case pb::RoomEvent::kTrackSubscribed: {
        const pb::TrackSubscribed &subscribed = event.track_subscribed();
        signal.kind = RoomSignal::Kind::TrackSubscribed;
        signal.objects = handedOver(subscribed.track().handle());
        signal.identity = text(subscribed.participant_identity());
        signal.trackSid = text(subscribed.track().info().sid());
        signal.audio = subscribed.track().info().kind() == pb::KIND_AUDIO;
        return true;
    }
    case pb::RoomEvent::kTrackUnsubscribed:
        signal.kind = RoomSignal::Kind::TrackUnsubscribed;
        signal.identity = text(event.track_unsubscribed().participant_identity());
        signal.trackSid = text(event.track_unsubscribed().track_sid());
        return true;
    case pb::RoomEvent::kLocalTrackUnpublished:
        signal.kind = RoomSignal::Kind::LocalTrackUnpublished;
        signal.trackSid = text(event.local_track_unpublished().publication_sid());
        return true;
    default:
        return false;
    }
}

RoomSignal roomSignal(const pb::RoomEvent &event)
{
    RoomSignal signal;
    signal.room = event.room_handle();
    // An event we do not use leaves the signal's default kind.
    readConnection(event, signal) || readParticipant(event, signal) || readTracks(event, signal);
    return signal;
}

// The connect callback's room, the player and who is already there.
void readConnected(const pb::ConnectCallback_Result &r, ConnectResult &connected)
{
    connected.room = r.room().handle().id();
    connected.roomName = text(r.room().info().name());
    connected.localParticipant = r.local_participant().handle().id();
    connected.identity = text(r.local_participant().info().identity());
    connected.localName = text(r.local_participant().info().name());
    connected.mayPublishMicrophone = mayPublishMicrophone(r.local_participant().info().permission(),
                                                          r.local_participant().info().has_permission());
    for (const auto &p : r.participants()) {
        if (p.participant().handle().id() != 0)
            connected.remoteObjects.append(p.participant().handle().id());
        ParticipantState state{text(p.participant().info().identity()), text(p.participant().info().name()), {},
                               p.participant().info().joined_at()};
        for (const auto &publication : p.publications()) {
            if (publication.handle().id() != 0)
                connected.remoteObjects.append(publication.handle().id());
            state.tracks.append(trackState(publication.info()));
        }
        connected.participants.append(std::move(state));
    }
    // The engine lists them in no particular order.
    std::stable_sort(connected.participants.begin(), connected.participants.end(),
                     [](const ParticipantState &a, const ParticipantState &b) { return a.joinedAtMs < b.joinedAtMs; });
}

AudioFrame audioFrame(const pb::AudioStreamEvent &e)
{
    const pb::OwnedAudioFrameBuffer &frame = e.frame_received().frame();
    AudioFrame audio;
    audio.stream = e.stream_handle();
    audio.buffer = frame.handle().id();
    audio.samples = reinterpret_cast<const qint16 *>(static_cast<quintptr>(frame.info().data_ptr()));
    audio.channels = static_cast<int>(std::min<quint32>(frame.info().num_channels(), 8));
    audio.sampleRate = static_cast<int>(std::min<quint32>(frame.info().sample_rate(), 384000));
    audio.samplesPerChannel = static_cast<int>(std::min<quint32>(frame.info().samples_per_channel(), 384000));
    return audio;
}

void addStats(const google::protobuf::RepeatedPtrField<pb::RtcStats> &stats, MediaPathCounters &out)
{
    for (const pb::RtcStats &s : stats) {
        if (s.has_transport()) {
            const pb::TransportStats &t = s.transport().transport();
            ++out.transports;
            out.bytesReceived += t.bytes_received();
            out.packetsReceived += t.packets_received();
        } else if (s.has_outbound_rtp()) {
            const pb::RtcStats::OutboundRtp &o = s.outbound_rtp();
            if (o.stream().kind() == "audio")
                out.audioPacketsSent += o.sent().packets_sent();
        } else if (s.has_candidate_pair()) {
            const pb::CandidatePairStats &p = s.candidate_pair().candidate_pair();
            ++out.transports;
            out.stunReceived += p.requests_received() + p.responses_received();
        }
    }
}

} // namespace

Event decodeEvent(const std::uint8_t *data, std::size_t size)
{
    Event out;
    pb::FfiEvent event;
    if (!event.ParseFromArray(data, static_cast<int>(size)))
        return out;
    switch (event.message_case()) {
    case pb::FfiEvent::kConnect: {
        const pb::ConnectCallback &cb = event.connect();
        out.kind = Event::Kind::ConnectDone;
        out.asyncId = cb.async_id();
        if (cb.has_error()) {
            out.error = text(cb.error());
        } else if (cb.has_result()) {
            readConnected(cb.result(), out.connected);
        } else {
            out.error = QStringLiteral("réponse de connexion vide");
        }
        break;
    }
    case pb::FfiEvent::kDisconnect:
        out.kind = Event::Kind::DisconnectDone;
        out.asyncId = event.disconnect().async_id();
        break;
    case pb::FfiEvent::kPublishTrack: {
        const pb::PublishTrackCallback &cb = event.publish_track();
        out.kind = Event::Kind::PublishDone;
        out.asyncId = cb.async_id();
        if (cb.has_error()) {
            out.error = text(cb.error());
        } else {
            const auto &p = cb.publication();
            out.publication = {p.handle().id(), text(p.info().sid()), text(p.info().name()),
                               text(p.info().mime_type())};
        }
        break;
    }
    case pb::FfiEvent::kGetSessionStats: {
        const pb::GetSessionStatsCallback &cb = event.get_session_stats();
        out.kind = Event::Kind::SessionStatsDone;
        out.asyncId = cb.async_id();
        if (cb.has_error()) {
            out.error = text(cb.error());
        } else {
            addStats(cb.result().publisher_stats(), out.mediaPath);
            addStats(cb.result().subscriber_stats(), out.mediaPath);
        }
        break;
    }
    case pb::FfiEvent::kSimulateScenario:
        out.kind = Event::Kind::ScenarioDone;
        out.asyncId = event.simulate_scenario().async_id();
        if (event.simulate_scenario().has_error())
            out.error = text(event.simulate_scenario().error());
        break;
    case pb::FfiEvent::kRoomEvent:
        if (event.room_event().message_case() == pb::RoomEvent::MESSAGE_NOT_SET)
            break; // a room event we do not use
        out.kind = Event::Kind::Room;
        out.room = roomSignal(event.room_event());
        break;
    case pb::FfiEvent::kAudioStreamEvent:
        // The end of a stream has no frame: its owner has dropped it already.
        if (event.audio_stream_event().has_frame_received()) {
            out.kind = Event::Kind::AudioFrame;
            out.audio = audioFrame(event.audio_stream_event());
        }
        break;
    case pb::FfiEvent::kLogs:
        out.kind = Event::Kind::Logs;
        for (const pb::LogRecord &r : event.logs().records())
            out.logs.append(LogLine{logLevel(r.level()), text(r.target()), text(r.message())});
        break;
    case pb::FfiEvent::kPanic:
        out.kind = Event::Kind::Panic;
        out.panicMessage = text(event.panic().message());
        break;
    default:
        break;
    }
    return out;
}

bool soundPathBlocked(const QString &connectError)
{
    // The engine's words once its retries of the peer connection have all timed out.
    return connectError.contains(QLatin1String("wait_pc_connection timed out"));
}

namespace {

// The audio processing's and the platform audio's responses.
void readAudioResponse(const pb::FfiResponse &message, Response &out)
{
    switch (message.message_case()) {
    case pb::FfiResponse::kApmProcessStream:
    case pb::FfiResponse::kApmProcessReverseStream: {
        const auto &r = message.message_case() == pb::FfiResponse::kApmProcessStream
                            ? message.apm_process_stream()
                            : message.apm_process_reverse_stream();
        out.kind = Response::Kind::ApmProcess;
        if (r.has_error())
            out.error = text(r.error());
        break;
    }
    case pb::FfiResponse::kApmSetStreamDelay:
        out.kind = Response::Kind::ApmSetStreamDelay;
        if (message.apm_set_stream_delay().has_error())
            out.error = text(message.apm_set_stream_delay().error());
        break;
    case pb::FfiResponse::kNewPlatformAudio: {
        const auto &r = message.new_platform_audio();
        out.kind = Response::Kind::NewPlatformAudio;
        if (r.has_error())
            out.error = r.error().empty() ? QStringLiteral("échec sans description") : text(r.error());
        else
            out.handle = r.platform_audio().handle().id();
        break;
    }
    case pb::FfiResponse::kGetAudioDevices: {
        const auto &r = message.get_audio_devices();
        out.kind = Response::Kind::GetAudioDevices;
        out.error = errorOf(r.has_error(), r.error());
        out.devices.playout = devices(r.playout_devices());
        out.devices.recording = devices(r.recording_devices());
        break;
    }
    case pb::FfiResponse::kSetRecordingDevice:
        out.kind = Response::Kind::SetRecordingDevice;
        out.error = errorOf(message.set_recording_device().has_error(), message.set_recording_device().error());
        break;
    case pb::FfiResponse::kSetPlayoutDevice:
        out.kind = Response::Kind::SetPlayoutDevice;
        out.error = errorOf(message.set_playout_device().has_error(), message.set_playout_device().error());
        break;
    case pb::FfiResponse::kStartRecording:
        out.kind = Response::Kind::StartRecording;
        out.error = errorOf(message.start_recording().has_error(), message.start_recording().error());
        break;
    case pb::FfiResponse::kStopRecording:
        out.kind = Response::Kind::StopRecording;
        out.error = errorOf(message.stop_recording().has_error(), message.stop_recording().error());
        break;
    default:
        break;
    }
}

} // namespace

Response decodeResponse(const QByteArray &bytes)
{
    pb::FfiResponse message;
    if (!message.ParseFromArray(bytes.constData(), static_cast<int>(bytes.size())))
        throw Failure(QStringLiteral("réponse illisible du moteur vocal"));
    Response out;
    switch (message.message_case()) {
    case pb::FfiResponse::kConnect:
        out.kind = Response::Kind::Connect;
        out.asyncId = message.connect().async_id();
        break;
    case pb::FfiResponse::kDisconnect:
        out.kind = Response::Kind::Disconnect;
        out.asyncId = message.disconnect().async_id();
        break;
    case pb::FfiResponse::kPublishTrack:
        out.kind = Response::Kind::PublishTrack;
        out.asyncId = message.publish_track().async_id();
        break;
    case pb::FfiResponse::kCreateAudioTrack:
        out.kind = Response::Kind::CreateAudioTrack;
        out.handle = message.create_audio_track().track().handle().id();
        break;
    case pb::FfiResponse::kLocalTrackMute:
        out.kind = Response::Kind::LocalTrackMute;
        out.muted = message.local_track_mute().muted();
        break;
    case pb::FfiResponse::kNewAudioStream:
        out.kind = Response::Kind::NewAudioStream;
        out.handle = message.new_audio_stream().stream().handle().id();
        break;
    case pb::FfiResponse::kNewAudioSource:
        out.kind = Response::Kind::NewAudioSource;
        out.handle = message.new_audio_source().source().handle().id();
        break;
    case pb::FfiResponse::kCaptureAudioFrame:
        out.kind = Response::Kind::CaptureAudioFrame;
        out.asyncId = message.capture_audio_frame().async_id();
        break;
    case pb::FfiResponse::kNewApm:
        out.kind = Response::Kind::NewApm;
        out.handle = message.new_apm().apm().handle().id();
        break;
    case pb::FfiResponse::kReadyForRoomEvent:
        out.kind = Response::Kind::ReadyForRoomEvent;
        break;
    case pb::FfiResponse::kGetSessionStats:
        out.kind = Response::Kind::SessionStats;
        out.asyncId = message.get_session_stats().async_id();
        break;
    case pb::FfiResponse::kSimulateScenario:
        out.kind = Response::Kind::SimulateScenario;
        out.asyncId = message.simulate_scenario().async_id();
        break;
    default:
        readAudioResponse(message, out);
        break;
    }
    return out;
}

} // namespace twc::engine
