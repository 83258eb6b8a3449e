// The requests to the engine, each serialised for one call.

#include "voice/engine/engine_messages.h"

#include "voice/engine/livekit_engine.pb.h"

namespace twc::engine {
namespace pb = twc::engine::proto;

namespace {

// Protobuf string fields hold UTF-8 in a std::string, which is what toStdString() produces from
// Qt's UTF-16 text.
std::string bytes(const QString &s)
{
    return s.toStdString();
}

// Measures the message first, then writes it into an array of exactly that length. The array can
// start uninitialised because serialising fills it from the first byte to the last.
QByteArray serialise(const pb::FfiRequest &message)
{
    QByteArray out(static_cast<qsizetype>(message.ByteSizeLong()), Qt::Uninitialized);
    message.SerializeToArray(out.data(), static_cast<int>(out.size()));
    return out;
}

} // namespace

namespace request {

// The async id travels inside the request and comes back in Event::asyncId with ConnectDone, so
// the caller must wait on the same id it passes here. The token is part of the serialised bytes:
// they must not be logged.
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

// Takes no async id. LiveKitRoomClient::connect sends it last, after storing the participants it
// was given, so that the first events find a filled list to update.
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
    // Gives the departure as our own choice rather than a fault.
    d->set_reason(pb::CLIENT_INITIATED);
    return serialise(r);
}

QByteArray newPlatformAudio()
{
    pb::FfiRequest r;
    // The message has no fields to set, but calling the mutable accessor marks it as present.
    // Without this line the request would serialise to zero bytes and ask for nothing.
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
    // Repeated calls of a mutable accessor return the same submessage, so the handle and the
    // device id end up in one request. The functions below rely on this too.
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
    // Ties the source to the platform audio handle: the engine records by itself, and no
    // captureAudioFrame calls are needed, unlike with newFedMicrophoneSource().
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

// Sends the address of the samples, not the samples, so the array must stay valid until the
// request has been answered. The count is in samples, not bytes: 10 ms at 48 kHz mono is 480.
QByteArray captureAudioFrame(HandleId source, const qint16 *samples, int count)
{
    pb::FfiRequest r;
    auto *c = r.mutable_capture_audio_frame();
    c->set_source_handle(source);
    auto *b = c->mutable_buffer();
    // The message carries the pointer as a plain integer. That works because the engine reads it
    // within the same process.
    b->set_data_ptr(reinterpret_cast<quintptr>(samples));
    b->set_num_channels(1);
    b->set_sample_rate(48000);
    b->set_samples_per_channel(quint32(count));
    return serialise(r);
}

// The answer carries the processor's handle, which the three apm requests below take as their
// first argument.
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
// Shared by both directions, whose requests use the same message type, so that the format cannot
// differ between them. The samples are not const because the engine writes its result over them;
// the array must outlive the request.
void fillApmFrame(pb::ApmProcessStreamRequest *p, HandleId apm, qint16 *samples, int count)
{
    p->set_apm_handle(apm);
    p->set_data_ptr(reinterpret_cast<quintptr>(samples));
    // This size is in bytes, whereas captureAudioFrame counts samples: 480 samples of two bytes
    // give 960.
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

// Differs from apmProcessStream only in the field filled, which tells the engine that this is the
// reference and not the microphone. Swapping the two would make the canceller work on the wrong
// signal.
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

// Makes the track locally from an existing source. Others in the room learn of it only once
// publishMicrophone() has been sent and carried out.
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
    // The declared source is how a track is told apart as a microphone; the room panel works out
    // who is muted from microphone tracks alone.
    o->set_source(pb::SOURCE_MICROPHONE);
    o->set_dtx(options.dtx);
    o->set_red(options.red);
    // In bits per second: the default of 48000 is 48 kbit/s.
    o->mutable_audio_encoding()->set_max_bitrate(options.maxBitrate);
    return serialise(r);
}

// Has no async id: the resulting state comes back at once in Response::muted.
QByteArray muteTrack(HandleId track, bool mute)
{
    pb::FfiRequest r;
    r.mutable_local_track_mute()->set_track_handle(track);
    r.mutable_local_track_mute()->set_mute(mute);
    return serialise(r);
}

// Names the track by the sid from its publication, not by a handle. The caller still has to give
// back its own track and publication handles.
QByteArray unpublishTrack(HandleId localParticipant, const QString &trackSid)
{
    pb::FfiRequest r;
    auto *unpublish = r.mutable_unpublish_track();
    unpublish->set_local_participant_handle(localParticipant);
    unpublish->set_track_sid(trackSid.toStdString());
    unpublish->set_stop_on_unpublish(true);
    return serialise(r);
}

// The answer's handle identifies the stream, and decoded frames arrive under it. Rate and channels
// must be positive, since a negative int would turn into a huge unsigned number.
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

QByteArray sessionStats(HandleId room, quint64 asyncId)
{
    pb::FfiRequest r;
    auto *s = r.mutable_get_session_stats();
    s->set_room_handle(room);
    s->set_request_async_id(asyncId);
    return serialise(r);
}

QByteArray resumeSession(HandleId room, quint64 asyncId)
{
    pb::FfiRequest r;
    auto *s = r.mutable_simulate_scenario();
    s->set_room_handle(room);
    // Only the link is dropped, so the room handle stays in use while the session resumes.
    s->set_scenario(pb::SIMULATE_SIGNAL_RECONNECT);
    s->set_request_async_id(asyncId);
    return serialise(r);
}

} // namespace request
} // namespace twc::engine
