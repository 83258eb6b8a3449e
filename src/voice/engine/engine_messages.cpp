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

std::string bytes(const QString &s)
{
    return s.toStdString();
}

QByteArray serialise(const pb::FfiRequest &message)
{
    QByteArray out(static_cast<qsizetype>(message.ByteSizeLong()), Qt::Uninitialized);
    message.SerializeToArray(out.data(), static_cast<int>(out.size()));
    return out;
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

RoomSignal roomSignal(const pb::RoomEvent &event)
{
    RoomSignal signal;
    signal.room = event.room_handle();
    switch (event.message_case()) {
    case pb::RoomEvent::kConnectionStateChanged:
        signal.kind = RoomSignal::Kind::ConnectionStateChanged;
        switch (event.connection_state_changed().state()) {
        case pb::CONN_DISCONNECTED: signal.state = ConnectionState::Disconnected; break;
        case pb::CONN_CONNECTED: signal.state = ConnectionState::Connected; break;
        case pb::CONN_RECONNECTING: signal.state = ConnectionState::Reconnecting; break;
        }
        break;
    case pb::RoomEvent::kDisconnected:
        signal.kind = RoomSignal::Kind::Disconnected;
        signal.reason = text(pb::DisconnectReason_Name(event.disconnected().reason()));
        break;
    case pb::RoomEvent::kReconnecting:
        signal.kind = RoomSignal::Kind::Reconnecting;
        break;
    case pb::RoomEvent::kReconnected:
        signal.kind = RoomSignal::Kind::Reconnected;
        break;
    case pb::RoomEvent::kParticipantConnected: {
        const pb::OwnedParticipant &p = event.participant_connected().info();
        signal.kind = RoomSignal::Kind::ParticipantJoined;
        signal.objects = handedOver(p.handle());
        signal.identity = text(p.info().identity());
        signal.name = text(p.info().name());
        break;
    }
    case pb::RoomEvent::kTrackPublished: {
        const pb::TrackPublished &published = event.track_published();
        signal.kind = RoomSignal::Kind::TrackPublished;
        signal.objects = handedOver(published.publication().handle());
        signal.identity = text(published.participant_identity());
        const TrackState track = trackState(published.publication().info());
        signal.trackSid = track.sid;
        signal.microphone = track.microphone;
        signal.muted = track.muted;
        break;
    }
    case pb::RoomEvent::kParticipantDisconnected:
        signal.kind = RoomSignal::Kind::ParticipantLeft;
        signal.identity = text(event.participant_disconnected().participant_identity());
        break;
    case pb::RoomEvent::kTrackUnpublished:
        readTrack(signal, RoomSignal::Kind::TrackUnpublished, event.track_unpublished());
        break;
    case pb::RoomEvent::kTrackMuted:
        readTrack(signal, RoomSignal::Kind::TrackMuted, event.track_muted());
        break;
    case pb::RoomEvent::kTrackUnmuted:
        readTrack(signal, RoomSignal::Kind::TrackUnmuted, event.track_unmuted());
        break;
    case pb::RoomEvent::kActiveSpeakersChanged:
        signal.kind = RoomSignal::Kind::ActiveSpeakers;
        for (const std::string &identity : event.active_speakers_changed().participant_identities())
            signal.speakers.append(text(identity));
        break;
    case pb::RoomEvent::kParticipantNameChanged:
        signal.kind = RoomSignal::Kind::NameChanged;
        signal.identity = text(event.participant_name_changed().participant_identity());
        signal.name = text(event.participant_name_changed().name());
        break;
    case pb::RoomEvent::kConnectionQualityChanged:
        signal.kind = RoomSignal::Kind::QualityChanged;
        signal.identity = text(event.connection_quality_changed().participant_identity());
        signal.quality = quality(event.connection_quality_changed().quality());
        break;
    case pb::RoomEvent::kTrackSubscribed: {
        const pb::TrackSubscribed &subscribed = event.track_subscribed();
        signal.kind = RoomSignal::Kind::TrackSubscribed;
        signal.objects = handedOver(subscribed.track().handle());
        signal.identity = text(subscribed.participant_identity());
        signal.trackSid = text(subscribed.track().info().sid());
        signal.audio = subscribed.track().info().kind() == pb::KIND_AUDIO;
        break;
    }
    case pb::RoomEvent::kTrackUnsubscribed:
        signal.kind = RoomSignal::Kind::TrackUnsubscribed;
        signal.identity = text(event.track_unsubscribed().participant_identity());
        signal.trackSid = text(event.track_unsubscribed().track_sid());
        break;
    case pb::RoomEvent::kLocalTrackUnpublished:
        signal.kind = RoomSignal::Kind::LocalTrackUnpublished;
        signal.trackSid = text(event.local_track_unpublished().publication_sid());
        break;
    case pb::RoomEvent::kParticipantPermissionChanged: {
        const pb::ParticipantPermissionChanged &changed = event.participant_permission_changed();
        signal.kind = RoomSignal::Kind::PermissionChanged;
        signal.identity = text(changed.participant_identity());
        signal.mayPublishMicrophone = mayPublishMicrophone(changed.permission(), changed.has_permission());
        break;
    }
    case pb::RoomEvent::kByteStreamOpened:
        signal.kind = RoomSignal::Kind::Objects;
        signal.objects = handedOver(event.byte_stream_opened().reader());
        break;
    case pb::RoomEvent::kTextStreamOpened:
        signal.kind = RoomSignal::Kind::Objects;
        signal.objects = handedOver(event.text_stream_opened().reader());
        break;
    case pb::RoomEvent::kDataTrackPublished:
        signal.kind = RoomSignal::Kind::Objects;
        signal.objects = handedOver(event.data_track_published().track());
        break;
    default:
        break;
    }
    return signal;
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
            const auto &r = cb.result();
            out.connected.room = r.room().handle().id();
            out.connected.roomName = text(r.room().info().name());
            out.connected.localParticipant = r.local_participant().handle().id();
            out.connected.identity = text(r.local_participant().info().identity());
            out.connected.localName = text(r.local_participant().info().name());
            out.connected.mayPublishMicrophone = mayPublishMicrophone(r.local_participant().info().permission(),
                                                                      r.local_participant().info().has_permission());
            for (const auto &p : r.participants()) {
                if (p.participant().handle().id() != 0)
                    out.connected.remoteObjects.append(p.participant().handle().id());
                ParticipantState state{text(p.participant().info().identity()), text(p.participant().info().name()), {},
                                       p.participant().info().joined_at()};
                for (const auto &publication : p.publications()) {
                    if (publication.handle().id() != 0)
                        out.connected.remoteObjects.append(publication.handle().id());
                    state.tracks.append(trackState(publication.info()));
                }
                out.connected.participants.append(std::move(state));
            }
            // The engine lists them in no particular order.
            std::stable_sort(out.connected.participants.begin(), out.connected.participants.end(),
                             [](const ParticipantState &a, const ParticipantState &b) { return a.joinedAtMs < b.joinedAtMs; });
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
    case pb::FfiEvent::kRoomEvent:
        if (event.room_event().message_case() == pb::RoomEvent::MESSAGE_NOT_SET)
            break; // a room event we do not use
        out.kind = Event::Kind::Room;
        out.room = roomSignal(event.room_event());
        break;
    case pb::FfiEvent::kAudioStreamEvent: {
        const pb::AudioStreamEvent &e = event.audio_stream_event();
        if (!e.has_frame_received())
            break; // the end of a stream: its owner has dropped it already
        const pb::OwnedAudioFrameBuffer &frame = e.frame_received().frame();
        out.kind = Event::Kind::AudioFrame;
        out.audio.stream = e.stream_handle();
        out.audio.buffer = frame.handle().id();
        out.audio.samples = reinterpret_cast<const qint16 *>(static_cast<quintptr>(frame.info().data_ptr()));
        out.audio.channels = static_cast<int>(std::min<quint32>(frame.info().num_channels(), 8));
        out.audio.sampleRate = static_cast<int>(std::min<quint32>(frame.info().sample_rate(), 384000));
        out.audio.samplesPerChannel = static_cast<int>(std::min<quint32>(frame.info().samples_per_channel(), 384000));
        break;
    }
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
    case pb::FfiResponse::kReadyForRoomEvent:
        out.kind = Response::Kind::ReadyForRoomEvent;
        break;
    default:
        break;
    }
    return out;
}

namespace request {

QByteArray connect(const QString &url, const QString &token, quint64 asyncId)
{
    pb::FfiRequest r;
    auto *c = r.mutable_connect();
    c->set_url(bytes(url));
    c->set_token(bytes(token));
    c->set_request_async_id(asyncId);
    auto *options = c->mutable_options();
    // Everything else stays unset: the engine's defaults.
    options->set_auto_subscribe(true);
    return serialise(r);
}

QByteArray readyForRoomEvents(HandleId room)
{
    pb::FfiRequest r;
    r.mutable_ready_for_room_event()->set_room_handle(room);
    return serialise(r);
}

QByteArray disconnect(HandleId room, quint64 asyncId)
{
    pb::FfiRequest r;
    auto *d = r.mutable_disconnect();
    d->set_room_handle(room);
    d->set_request_async_id(asyncId);
    d->set_reason(pb::CLIENT_INITIATED);
    return serialise(r);
}

QByteArray newPlatformAudio()
{
    pb::FfiRequest r;
    r.mutable_new_platform_audio();
    return serialise(r);
}

QByteArray getAudioDevices(HandleId platformAudio)
{
    pb::FfiRequest r;
    r.mutable_get_audio_devices()->set_platform_audio_handle(platformAudio);
    return serialise(r);
}

QByteArray setRecordingDevice(HandleId platformAudio, const QString &deviceId)
{
    pb::FfiRequest r;
    r.mutable_set_recording_device()->set_platform_audio_handle(platformAudio);
    r.mutable_set_recording_device()->set_device_id(bytes(deviceId));
    return serialise(r);
}

QByteArray setPlayoutDevice(HandleId platformAudio, const QString &deviceId)
{
    pb::FfiRequest r;
    r.mutable_set_playout_device()->set_platform_audio_handle(platformAudio);
    r.mutable_set_playout_device()->set_device_id(bytes(deviceId));
    return serialise(r);
}

QByteArray startRecording(HandleId platformAudio)
{
    pb::FfiRequest r;
    r.mutable_start_recording()->set_platform_audio_handle(platformAudio);
    return serialise(r);
}

QByteArray stopRecording(HandleId platformAudio)
{
    pb::FfiRequest r;
    r.mutable_stop_recording()->set_platform_audio_handle(platformAudio);
    return serialise(r);
}

QByteArray newMicrophoneSource(HandleId platformAudio)
{
    pb::FfiRequest r;
    auto *s = r.mutable_new_audio_source();
    s->set_type(pb::AUDIO_SOURCE_PLATFORM);
    s->set_platform_audio_handle(platformAudio);
    auto *o = s->mutable_options();
    o->set_echo_cancellation(true);
    o->set_noise_suppression(true);
    o->set_auto_gain_control(true);
    o->set_prefer_hardware(false);
    // Ignored for platform sources (the device decides) but expected by the engine.
    s->set_sample_rate(48000);
    s->set_num_channels(1);
    return serialise(r);
}

QByteArray newFedMicrophoneSource()
{
    pb::FfiRequest r;
    auto *s = r.mutable_new_audio_source();
    s->set_type(pb::AUDIO_SOURCE_NATIVE);
    // The engine's processing runs on our side, before the frames reach the source.
    auto *o = s->mutable_options();
    o->set_echo_cancellation(false);
    o->set_noise_suppression(false);
    o->set_auto_gain_control(false);
    o->set_prefer_hardware(false);
    s->set_sample_rate(48000);
    s->set_num_channels(1);
    s->set_queue_size_ms(0);
    return serialise(r);
}

QByteArray captureAudioFrame(HandleId source, const qint16 *samples, int count)
{
    pb::FfiRequest r;
    auto *c = r.mutable_capture_audio_frame();
    c->set_source_handle(source);
    auto *b = c->mutable_buffer();
    b->set_data_ptr(reinterpret_cast<quintptr>(samples));
    b->set_num_channels(1);
    b->set_sample_rate(48000);
    b->set_samples_per_channel(quint32(count));
    return serialise(r);
}

QByteArray newApm(bool echoCancellation, bool gainControl, bool highPass, bool noiseSuppression)
{
    pb::FfiRequest r;
    auto *a = r.mutable_new_apm();
    a->set_echo_canceller_enabled(echoCancellation);
    a->set_gain_controller_enabled(gainControl);
    a->set_high_pass_filter_enabled(highPass);
    a->set_noise_suppression_enabled(noiseSuppression);
    return serialise(r);
}

namespace {
void fillApmFrame(pb::ApmProcessStreamRequest *p, HandleId apm, qint16 *samples, int count)
{
    p->set_apm_handle(apm);
    p->set_data_ptr(reinterpret_cast<quintptr>(samples));
    p->set_size(quint32(count) * sizeof(qint16));
    p->set_sample_rate(48000);
    p->set_num_channels(1);
}
} // namespace

QByteArray apmProcessStream(HandleId apm, qint16 *samples, int count)
{
    pb::FfiRequest r;
    fillApmFrame(r.mutable_apm_process_stream(), apm, samples, count);
    return serialise(r);
}

QByteArray apmProcessReverseStream(HandleId apm, qint16 *samples, int count)
{
    pb::FfiRequest r;
    fillApmFrame(r.mutable_apm_process_reverse_stream(), apm, samples, count);
    return serialise(r);
}

QByteArray apmSetStreamDelay(HandleId apm, int delayMs)
{
    pb::FfiRequest r;
    r.mutable_apm_set_stream_delay()->set_apm_handle(apm);
    r.mutable_apm_set_stream_delay()->set_delay_ms(delayMs);
    return serialise(r);
}

QByteArray createAudioTrack(const QString &name, HandleId source)
{
    pb::FfiRequest r;
    r.mutable_create_audio_track()->set_name(bytes(name));
    r.mutable_create_audio_track()->set_source_handle(source);
    return serialise(r);
}

QByteArray publishMicrophone(HandleId localParticipant, HandleId track, quint64 asyncId,
                             const MicrophonePublishOptions &options)
{
    pb::FfiRequest r;
    auto *p = r.mutable_publish_track();
    p->set_local_participant_handle(localParticipant);
    p->set_track_handle(track);
    p->set_request_async_id(asyncId);
    auto *o = p->mutable_options();
    o->set_source(pb::SOURCE_MICROPHONE);
    o->set_dtx(options.dtx);
    o->set_red(options.red);
    o->mutable_audio_encoding()->set_max_bitrate(options.maxBitrate);
    return serialise(r);
}

QByteArray muteTrack(HandleId track, bool mute)
{
    pb::FfiRequest r;
    r.mutable_local_track_mute()->set_track_handle(track);
    r.mutable_local_track_mute()->set_mute(mute);
    return serialise(r);
}

QByteArray unpublishTrack(HandleId localParticipant, const QString &trackSid)
{
    pb::FfiRequest r;
    auto *unpublish = r.mutable_unpublish_track();
    unpublish->set_local_participant_handle(localParticipant);
    unpublish->set_track_sid(trackSid.toStdString());
    unpublish->set_stop_on_unpublish(true);
    return serialise(r);
}

QByteArray newAudioStream(HandleId track, int sampleRate, int channels)
{
    pb::FfiRequest r;
    auto *stream = r.mutable_new_audio_stream();
    stream->set_track_handle(track);
    stream->set_type(pb::AUDIO_STREAM_NATIVE);
    stream->set_sample_rate(static_cast<quint32>(sampleRate));
    stream->set_num_channels(static_cast<quint32>(channels));
    return serialise(r);
}

} // namespace request
} // namespace twc::engine
