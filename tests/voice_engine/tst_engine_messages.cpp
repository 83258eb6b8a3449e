// The converter between the engine's messages and our structs: what we send must carry
// the options that reach the media server, and what the engine sends must decode.

#include "voice/engine/engine_messages.h"
#include "voice/engine/livekit_engine.pb.h"

#include "state/failure.h"

#include <QTest>

using namespace twc::engine;
namespace pb = twc::engine::proto;

Q_DECLARE_METATYPE(twc::engine::Event::Kind)

namespace {

template <typename M>
QByteArray bytesOf(const M &message)
{
    std::string s;
    message.SerializeToString(&s);
    return QByteArray(s.data(), qsizetype(s.size()));
}

pb::FfiRequest parsedRequest(const QByteArray &bytes)
{
    pb::FfiRequest r;
    if (!r.ParseFromArray(bytes.constData(), int(bytes.size())))
        qFatal("request does not parse");
    return r;
}

Event decoded(const QByteArray &bytes)
{
    return decodeEvent(reinterpret_cast<const std::uint8_t *>(bytes.constData()), std::size_t(bytes.size()));
}

} // namespace

class TestEngineMessages : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void publishCarriesTheMicrophoneDefaults()
    {
        const pb::FfiRequest r = parsedRequest(request::publishMicrophone(11, 22, 33));
        QCOMPARE(r.message_case(), pb::FfiRequest::kPublishTrack);
        const auto &p = r.publish_track();
        QCOMPARE(p.local_participant_handle(), 11u);
        QCOMPARE(p.track_handle(), 22u);
        QCOMPARE(p.request_async_id(), 33u);
        QCOMPARE(p.options().source(), pb::SOURCE_MICROPHONE);
        QVERIFY(p.options().has_dtx() && p.options().dtx());
        QVERIFY(p.options().has_red() && p.options().red());
        QCOMPARE(p.options().audio_encoding().max_bitrate(), 48000u);
    }

    void microphoneSourceProcessesAudio()
    {
        const pb::FfiRequest r = parsedRequest(request::newMicrophoneSource(7));
        const auto &s = r.new_audio_source();
        QCOMPARE(s.type(), pb::AUDIO_SOURCE_PLATFORM);
        QCOMPARE(s.platform_audio_handle(), 7u);
        QVERIFY(s.options().echo_cancellation());
        QVERIFY(s.options().noise_suppression());
        QVERIFY(s.options().auto_gain_control());
    }

    void connectSubscribesAndLeavesTheRestToTheEngine()
    {
        const pb::FfiRequest r = parsedRequest(request::connect(QStringLiteral("ws://h:1"), QStringLiteral("tök"), 5));
        const auto &c = r.connect();
        QCOMPARE(QString::fromStdString(c.url()), QStringLiteral("ws://h:1"));
        QCOMPARE(QString::fromUtf8(c.token().c_str()), QStringLiteral("tök"));
        QCOMPARE(c.request_async_id(), 5u);
        QVERIFY(c.options().has_auto_subscribe() && c.options().auto_subscribe());
        QVERIFY(!c.options().has_adaptive_stream());
        QVERIFY(!c.options().has_dynacast());
    }

    void requestsNameTheirTarget_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("field");
        QTest::addColumn<quint64>("handle");
        // Field numbers are the engine's: a wrong one would reach another operation.
        QTest::newRow("new platform audio") << request::newPlatformAudio() << 77 << quint64(0);
        QTest::newRow("devices") << request::getAudioDevices(9) << 78 << quint64(9);
        QTest::newRow("recording device") << request::setRecordingDevice(9, QStringLiteral("index:2")) << 79 << quint64(9);
        QTest::newRow("playout device") << request::setPlayoutDevice(9, QStringLiteral("index:1")) << 80 << quint64(9);
        QTest::newRow("start recording") << request::startRecording(9) << 81 << quint64(9);
        QTest::newRow("stop recording") << request::stopRecording(9) << 82 << quint64(9);
        QTest::newRow("ready for room events") << request::readyForRoomEvents(4) << 83 << quint64(4);
        QTest::newRow("disconnect") << request::disconnect(4, 8) << 4 << quint64(4);
        QTest::newRow("mute") << request::muteTrack(6, true) << 17 << quint64(6);
        QTest::newRow("audio track") << request::createAudioTrack(QStringLiteral("microphone"), 3) << 16 << quint64(3);
        QTest::newRow("audio stream") << request::newAudioStream(5, 48000, 1) << 25 << quint64(5);
        QTest::newRow("session stats") << request::sessionStats(4, 8) << 12 << quint64(4);
        QTest::newRow("resume now") << request::resumeSession(4, 8) << 76 << quint64(4);
    }

    void requestsNameTheirTarget()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, field);
        QFETCH(quint64, handle);
        const pb::FfiRequest r = parsedRequest(bytes);
        QCOMPARE(int(r.message_case()), field);
        switch (r.message_case()) {
        case pb::FfiRequest::kGetAudioDevices: QCOMPARE(r.get_audio_devices().platform_audio_handle(), handle); break;
        case pb::FfiRequest::kSetRecordingDevice:
            QCOMPARE(r.set_recording_device().platform_audio_handle(), handle);
            QCOMPARE(r.set_recording_device().device_id(), std::string("index:2"));
            break;
        case pb::FfiRequest::kSetPlayoutDevice:
            QCOMPARE(r.set_playout_device().device_id(), std::string("index:1"));
            break;
        case pb::FfiRequest::kStartRecording: QCOMPARE(r.start_recording().platform_audio_handle(), handle); break;
        case pb::FfiRequest::kStopRecording: QCOMPARE(r.stop_recording().platform_audio_handle(), handle); break;
        case pb::FfiRequest::kReadyForRoomEvent: QCOMPARE(r.ready_for_room_event().room_handle(), handle); break;
        case pb::FfiRequest::kDisconnect:
            QCOMPARE(r.disconnect().room_handle(), handle);
            QCOMPARE(r.disconnect().request_async_id(), 8u);
            break;
        case pb::FfiRequest::kLocalTrackMute:
            QCOMPARE(r.local_track_mute().track_handle(), handle);
            QVERIFY(r.local_track_mute().mute());
            break;
        case pb::FfiRequest::kCreateAudioTrack:
            QCOMPARE(r.create_audio_track().source_handle(), handle);
            QCOMPARE(r.create_audio_track().name(), std::string("microphone"));
            break;
        case pb::FfiRequest::kNewAudioStream:
            QCOMPARE(r.new_audio_stream().track_handle(), handle);
            QCOMPARE(r.new_audio_stream().type(), pb::AUDIO_STREAM_NATIVE);
            QCOMPARE(r.new_audio_stream().sample_rate(), 48000u);
            QCOMPARE(r.new_audio_stream().num_channels(), 1u);
            break;
        case pb::FfiRequest::kGetSessionStats:
            QCOMPARE(r.get_session_stats().room_handle(), handle);
            QCOMPARE(r.get_session_stats().request_async_id(), 8u);
            break;
        case pb::FfiRequest::kSimulateScenario:
            QCOMPARE(r.simulate_scenario().room_handle(), handle);
            QCOMPARE(r.simulate_scenario().request_async_id(), 8u);
            QCOMPARE(r.simulate_scenario().scenario(), pb::SIMULATE_SIGNAL_RECONNECT);
            break;
        default: break;
        }
    }

    void eventsDecode_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<Event::Kind>("kind");
        QTest::addColumn<quint64>("asyncId");
        QTest::addColumn<QString>("error");

        pb::FfiEvent refused;
        refused.mutable_connect()->set_async_id(3);
        refused.mutable_connect()->set_error("could not establish signal connection: 401");
        QTest::newRow("connect refused") << bytesOf(refused) << Event::Kind::ConnectDone << quint64(3)
                                         << QStringLiteral("could not establish signal connection: 401");

        pb::FfiEvent joined;
        joined.mutable_connect()->set_async_id(4);
        joined.mutable_connect()->mutable_result()->mutable_room()->mutable_handle()->set_id(100);
        QTest::newRow("connect joined") << bytesOf(joined) << Event::Kind::ConnectDone << quint64(4) << QString();

        pb::FfiEvent published;
        published.mutable_publish_track()->set_async_id(5);
        published.mutable_publish_track()->mutable_publication()->mutable_handle()->set_id(200);
        QTest::newRow("published") << bytesOf(published) << Event::Kind::PublishDone << quint64(5) << QString();

        pb::FfiEvent notPublished;
        notPublished.mutable_publish_track()->set_async_id(6);
        notPublished.mutable_publish_track()->set_error("timeout");
        QTest::newRow("publish failed") << bytesOf(notPublished) << Event::Kind::PublishDone << quint64(6)
                                        << QStringLiteral("timeout");

        pb::FfiEvent left;
        left.mutable_disconnect()->set_async_id(7);
        QTest::newRow("left") << bytesOf(left) << Event::Kind::DisconnectDone << quint64(7) << QString();

        pb::FfiEvent noStats;
        noStats.mutable_get_session_stats()->set_async_id(8);
        noStats.mutable_get_session_stats()->set_error("engine is closed");
        QTest::newRow("stats refused") << bytesOf(noStats) << Event::Kind::SessionStatsDone << quint64(8)
                                       << QStringLiteral("engine is closed");

        pb::FfiEvent resumed;
        resumed.mutable_simulate_scenario()->set_async_id(9);
        QTest::newRow("resume asked") << bytesOf(resumed) << Event::Kind::ScenarioDone << quint64(9) << QString();

        pb::FfiEvent panic;
        panic.mutable_panic()->set_message("boom");
        QTest::newRow("panic") << bytesOf(panic) << Event::Kind::Panic << quint64(0) << QString();

        // A track event (field 2) is not one we decode.
        QTest::newRow("unused event") << QByteArray::fromHex("1200") << Event::Kind::Other << quint64(0) << QString();
        pb::FfiEvent speakers;
        speakers.mutable_room_event()->set_room_handle(1);
        QTest::newRow("unused room event") << bytesOf(speakers) << Event::Kind::Other << quint64(0) << QString();
        QTest::newRow("garbage") << QByteArray("\xff\xff\xff", 3) << Event::Kind::Other << quint64(0) << QString();
    }

    void eventsDecode()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(Event::Kind, kind);
        QFETCH(quint64, asyncId);
        QFETCH(QString, error);
        const Event e = decoded(bytes);
        QCOMPARE(e.kind, kind);
        QCOMPARE(e.asyncId, asyncId);
        QCOMPARE(e.error.value_or(QString()), error);
    }

    // What both peer connections received, added up: the transports' media and the
    // candidate pairs' ICE checks; the other kinds of statistics are left out.
    void mediaPathCountersAddUp()
    {
        pb::FfiEvent e;
        auto *cb = e.mutable_get_session_stats();
        cb->set_async_id(3);
        auto *result = cb->mutable_result();
        auto *t = result->add_publisher_stats()->mutable_transport()->mutable_transport();
        t->set_bytes_received(1000);
        t->set_packets_received(10);
        auto *pair = result->add_subscriber_stats()->mutable_candidate_pair()->mutable_candidate_pair();
        pair->set_responses_received(7);
        pair->set_requests_received(2);
        pair->set_bytes_received(99999); // the same bytes as its transport's: not counted twice
        auto *t2 = result->add_subscriber_stats()->mutable_transport()->mutable_transport();
        t2->set_bytes_received(500);
        t2->set_packets_received(5);
        result->add_subscriber_stats(); // a kind we do not read
        const Event d = decoded(bytesOf(e));
        QCOMPARE(d.kind, Event::Kind::SessionStatsDone);
        QVERIFY(!d.error);
        QCOMPARE(d.mediaPath.transports, 3);
        QCOMPARE(d.mediaPath.bytesReceived, 1500u);
        QCOMPARE(d.mediaPath.packetsReceived, 15u);
        QCOMPARE(d.mediaPath.stunReceived, 9u);
    }

    void joinedRoomGivesItsHandles()
    {
        pb::FfiEvent joined;
        auto *r = joined.mutable_connect()->mutable_result();
        r->mutable_room()->mutable_handle()->set_id(100);
        r->mutable_room()->mutable_info()->set_name("Salle A");
        r->mutable_local_participant()->mutable_handle()->set_id(101);
        r->mutable_local_participant()->mutable_info()->set_identity("alice");
        // Two participants already there, one with two publications: all five are ours to give back.
        auto *bob = r->add_participants();
        bob->mutable_participant()->mutable_handle()->set_id(200);
        bob->add_publications()->mutable_handle()->set_id(201);
        bob->add_publications()->mutable_handle()->set_id(202);
        r->add_participants()->mutable_participant()->mutable_handle()->set_id(300);
        const Event e = decoded(bytesOf(joined));
        QCOMPARE(e.connected.room, 100u);
        QCOMPARE(e.connected.localParticipant, 101u);
        QCOMPARE(e.connected.roomName, QStringLiteral("Salle A"));
        QCOMPARE(e.connected.identity, QStringLiteral("alice"));
        QCOMPARE(e.connected.remoteObjects, (QList<HandleId>{200, 201, 202, 300}));
    }

    // The media server's word on what we may publish: at join, and when an organiser
    // changes it.
    void publishingRightsDecode_data()
    {
        QTest::addColumn<bool>("atJoin");   // else a permission change
        QTest::addColumn<bool>("given");    // the event carries a permission at all
        QTest::addColumn<bool>("canPublish");
        QTest::addColumn<QList<int>>("sources");
        QTest::addColumn<bool>("mayPublish");
        const QList<int> none;
        for (const bool atJoin : {true, false}) {
            const char *when = atJoin ? "at join" : "changed";
            QTest::addRow("%s: nothing said", when) << atJoin << false << false << none << true;
            QTest::addRow("%s: may publish anything", when) << atJoin << true << true << none << true;
            QTest::addRow("%s: may not publish", when) << atJoin << true << false << none << false;
            QTest::addRow("%s: the microphone among others", when)
                << atJoin << true << true << QList<int>{pb::SOURCE_CAMERA, pb::SOURCE_MICROPHONE} << true;
            QTest::addRow("%s: only the camera", when) << atJoin << true << true << QList<int>{pb::SOURCE_CAMERA} << false;
            QTest::addRow("%s: sources listed, publishing off", when)
                << atJoin << true << false << QList<int>{pb::SOURCE_MICROPHONE} << false;
        }
    }

    void publishingRightsDecode()
    {
        QFETCH(bool, atJoin);
        QFETCH(bool, given);
        QFETCH(bool, canPublish);
        QFETCH(QList<int>, sources);
        QFETCH(bool, mayPublish);
        pb::ParticipantPermission permission;
        permission.set_can_publish(canPublish);
        for (int source : sources)
            permission.add_can_publish_sources(pb::TrackSource(source));
        pb::FfiEvent e;
        if (atJoin) {
            auto *r = e.mutable_connect()->mutable_result();
            r->mutable_local_participant()->mutable_info()->set_identity("alice");
            if (given)
                *r->mutable_local_participant()->mutable_info()->mutable_permission() = permission;
            const Event decodedJoin = decoded(bytesOf(e));
            QCOMPARE(decodedJoin.kind, Event::Kind::ConnectDone);
            QCOMPARE(decodedJoin.connected.mayPublishMicrophone, mayPublish);
            return;
        }
        e.mutable_room_event()->set_room_handle(42);
        auto *changed = e.mutable_room_event()->mutable_participant_permission_changed();
        changed->set_participant_identity("alice");
        if (given)
            *changed->mutable_permission() = permission;
        const Event decodedChange = decoded(bytesOf(e));
        QCOMPARE(decodedChange.kind, Event::Kind::Room);
        QCOMPARE(decodedChange.room.kind, RoomSignal::Kind::PermissionChanged);
        QCOMPARE(decodedChange.room.identity, QStringLiteral("alice"));
        QCOMPARE(decodedChange.room.mayPublishMicrophone, mayPublish);
    }

    void ownTrackTakenBackDecodes()
    {
        pb::FfiEvent e;
        e.mutable_room_event()->set_room_handle(42);
        e.mutable_room_event()->mutable_local_track_unpublished()->set_publication_sid("TR_own");
        const Event d = decoded(bytesOf(e));
        QCOMPARE(d.kind, Event::Kind::Room);
        QCOMPARE(d.room.kind, RoomSignal::Kind::LocalTrackUnpublished);
        QCOMPARE(d.room.trackSid, QStringLiteral("TR_own"));
    }

    void handedOverObjectsDecode_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QList<HandleId>>("objects");
        const int objectsKind = int(RoomSignal::Kind::Objects);
        pb::FfiEvent e;
        e.mutable_room_event()->set_room_handle(42);
        e.mutable_room_event()->mutable_participant_connected()->mutable_info()->mutable_handle()->set_id(7);
        QTest::newRow("participant") << bytesOf(e) << int(RoomSignal::Kind::ParticipantJoined) << QList<HandleId>{7};
        e.mutable_room_event()->mutable_track_published()->mutable_publication()->mutable_handle()->set_id(8);
        QTest::newRow("publication") << bytesOf(e) << int(RoomSignal::Kind::TrackPublished) << QList<HandleId>{8};
        e.mutable_room_event()->mutable_track_subscribed()->mutable_track()->mutable_handle()->set_id(9);
        QTest::newRow("track") << bytesOf(e) << int(RoomSignal::Kind::TrackSubscribed) << QList<HandleId>{9};
        e.mutable_room_event()->mutable_byte_stream_opened()->mutable_reader()->mutable_handle()->set_id(10);
        QTest::newRow("byte stream") << bytesOf(e) << objectsKind << QList<HandleId>{10};
        e.mutable_room_event()->mutable_text_stream_opened()->mutable_reader()->mutable_handle()->set_id(11);
        QTest::newRow("text stream") << bytesOf(e) << objectsKind << QList<HandleId>{11};
        e.mutable_room_event()->mutable_data_track_published()->mutable_track()->mutable_handle()->set_id(12);
        QTest::newRow("data track") << bytesOf(e) << objectsKind << QList<HandleId>{12};
        e.mutable_room_event()->mutable_track_subscribed()->mutable_track();
        QTest::newRow("no handle") << bytesOf(e) << int(RoomSignal::Kind::TrackSubscribed) << QList<HandleId>{};
    }

    void handedOverObjectsDecode()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, kind);
        QFETCH(QList<HandleId>, objects);
        const Event e = decoded(bytes);
        QCOMPARE(e.kind, Event::Kind::Room);
        QCOMPARE(e.room.room, 42u);
        QCOMPARE(int(e.room.kind), kind);
        QCOMPARE(e.room.objects, objects);
    }

    // The room panel's events: who, which track, and what changed.
    void panelEventsDecode_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("identity");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("trackSid");
        QTest::addColumn<bool>("microphone");
        QTest::addColumn<bool>("muted");
        using K = RoomSignal::Kind;
        const auto event = [] {
            pb::FfiEvent e;
            e.mutable_room_event()->set_room_handle(42);
            return e;
        };
        pb::FfiEvent e = event();
        auto *joined = e.mutable_room_event()->mutable_participant_connected()->mutable_info();
        joined->mutable_handle()->set_id(7);
        joined->mutable_info()->set_identity("bob");
        joined->mutable_info()->set_name("Bob Léger");
        QTest::newRow("joined") << bytesOf(e) << int(K::ParticipantJoined) << "bob" << "Bob Léger" << "" << false << false;
        e = event();
        e.mutable_room_event()->mutable_participant_disconnected()->set_participant_identity("bob");
        QTest::newRow("left") << bytesOf(e) << int(K::ParticipantLeft) << "bob" << "" << "" << false << false;
        e = event();
        auto *published = e.mutable_room_event()->mutable_track_published();
        published->set_participant_identity("bob");
        published->mutable_publication()->mutable_handle()->set_id(8);
        published->mutable_publication()->mutable_info()->set_sid("TR_mic");
        published->mutable_publication()->mutable_info()->set_source(pb::SOURCE_MICROPHONE);
        published->mutable_publication()->mutable_info()->set_muted(true);
        QTest::newRow("microphone published muted") << bytesOf(e) << int(K::TrackPublished) << "bob" << "" << "TR_mic"
                                                    << true << true;
        published->mutable_publication()->mutable_info()->set_source(pb::SOURCE_SCREENSHARE_AUDIO);
        published->mutable_publication()->mutable_info()->set_muted(false);
        QTest::newRow("other audio published") << bytesOf(e) << int(K::TrackPublished) << "bob" << "" << "TR_mic"
                                               << false << false;
        e = event();
        e.mutable_room_event()->mutable_track_unpublished()->set_participant_identity("bob");
        e.mutable_room_event()->mutable_track_unpublished()->set_track_sid("TR_mic");
        QTest::newRow("unpublished") << bytesOf(e) << int(K::TrackUnpublished) << "bob" << "" << "TR_mic" << false << false;
        e = event();
        e.mutable_room_event()->mutable_track_muted()->set_participant_identity("bob");
        e.mutable_room_event()->mutable_track_muted()->set_track_sid("TR_mic");
        QTest::newRow("muted") << bytesOf(e) << int(K::TrackMuted) << "bob" << "" << "TR_mic" << false << false;
        e = event();
        e.mutable_room_event()->mutable_track_unmuted()->set_participant_identity("bob");
        e.mutable_room_event()->mutable_track_unmuted()->set_track_sid("TR_mic");
        QTest::newRow("unmuted") << bytesOf(e) << int(K::TrackUnmuted) << "bob" << "" << "TR_mic" << false << false;
        e = event();
        e.mutable_room_event()->mutable_participant_name_changed()->set_participant_identity("bob");
        e.mutable_room_event()->mutable_participant_name_changed()->set_name("Robert");
        QTest::newRow("renamed") << bytesOf(e) << int(K::NameChanged) << "bob" << "Robert" << "" << false << false;
    }

    void panelEventsDecode()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, kind);
        QFETCH(QString, identity);
        QFETCH(QString, name);
        QFETCH(QString, trackSid);
        QFETCH(bool, microphone);
        QFETCH(bool, muted);
        const Event e = decoded(bytes);
        QCOMPARE(e.kind, Event::Kind::Room);
        QCOMPARE(e.room.room, 42u);
        QCOMPARE(int(e.room.kind), kind);
        QCOMPARE(e.room.identity, identity);
        QCOMPARE(e.room.name, name);
        QCOMPARE(e.room.trackSid, trackSid);
        QCOMPARE(e.room.microphone, microphone);
        QCOMPARE(e.room.muted, muted);
    }

    // What the mix needs to hear a remote track: whose it is, which, whether it is sound.
    void subscriptionsDecode()
    {
        pb::FfiEvent e;
        e.mutable_room_event()->set_room_handle(42);
        auto *subscribed = e.mutable_room_event()->mutable_track_subscribed();
        subscribed->set_participant_identity("bob");
        subscribed->mutable_track()->mutable_handle()->set_id(9);
        subscribed->mutable_track()->mutable_info()->set_sid("TR_mic");
        subscribed->mutable_track()->mutable_info()->set_kind(pb::KIND_AUDIO);
        Event d = decoded(bytesOf(e));
        QCOMPARE(d.room.kind, RoomSignal::Kind::TrackSubscribed);
        QCOMPARE(d.room.identity, QStringLiteral("bob"));
        QCOMPARE(d.room.trackSid, QStringLiteral("TR_mic"));
        QCOMPARE(d.room.objects, QList<HandleId>{9});
        QVERIFY(d.room.audio);
        subscribed->mutable_track()->mutable_info()->set_kind(pb::KIND_VIDEO);
        QVERIFY(!decoded(bytesOf(e)).room.audio);

        e.mutable_room_event()->mutable_track_unsubscribed()->set_participant_identity("bob");
        e.mutable_room_event()->mutable_track_unsubscribed()->set_track_sid("TR_mic");
        d = decoded(bytesOf(e));
        QCOMPARE(d.room.kind, RoomSignal::Kind::TrackUnsubscribed);
        QCOMPARE(d.room.identity, QStringLiteral("bob"));
        QCOMPARE(d.room.trackSid, QStringLiteral("TR_mic"));
        QVERIFY(d.room.objects.isEmpty());
    }

    // A frame points into the engine's memory; the counts are bounded whatever the engine says.
    void audioFramesDecode()
    {
        const qint16 samples[4] = {1, -2, 3, -4};
        pb::FfiEvent e;
        auto *stream = e.mutable_audio_stream_event();
        stream->set_stream_handle(77);
        auto *frame = stream->mutable_frame_received()->mutable_frame();
        frame->mutable_handle()->set_id(78);
        frame->mutable_info()->set_data_ptr(quintptr(samples));
        frame->mutable_info()->set_num_channels(2);
        frame->mutable_info()->set_sample_rate(48000);
        frame->mutable_info()->set_samples_per_channel(2);
        Event d = decoded(bytesOf(e));
        QCOMPARE(d.kind, Event::Kind::AudioFrame);
        QCOMPARE(d.audio.stream, 77u);
        QCOMPARE(d.audio.buffer, 78u);
        QCOMPARE(d.audio.samples, samples);
        QCOMPARE(d.audio.channels, 2);
        QCOMPARE(d.audio.sampleRate, 48000);
        QCOMPARE(d.audio.samplesPerChannel, 2);

        frame->mutable_info()->set_num_channels(4000000000u);
        frame->mutable_info()->set_samples_per_channel(4000000000u);
        d = decoded(bytesOf(e));
        QVERIFY(d.audio.channels > 0 && d.audio.channels <= 8);
        QVERIFY(d.audio.samplesPerChannel > 0 && d.audio.samplesPerChannel <= 384000);

        // The end of a stream carries nothing to act on.
        stream->mutable_eos();
        QCOMPARE(decoded(bytesOf(e)).kind, Event::Kind::Other);
    }

    void speakersAndQualityDecode()
    {
        pb::FfiEvent e;
        e.mutable_room_event()->set_room_handle(42);
        auto *speakers = e.mutable_room_event()->mutable_active_speakers_changed();
        speakers->add_participant_identities("bob");
        speakers->add_participant_identities("alice");
        Event d = decoded(bytesOf(e));
        QCOMPARE(d.room.kind, RoomSignal::Kind::ActiveSpeakers);
        QCOMPARE(d.room.speakers, (QStringList{QStringLiteral("bob"), QStringLiteral("alice")})); // loudest first

        e.mutable_room_event()->mutable_active_speakers_changed()->clear_participant_identities();
        QVERIFY(decoded(bytesOf(e)).room.speakers.isEmpty()); // nobody speaks any more

        const std::pair<pb::ConnectionQuality, ConnectionQuality> qualities[] = {
            {pb::QUALITY_POOR, ConnectionQuality::Poor}, {pb::QUALITY_GOOD, ConnectionQuality::Good},
            {pb::QUALITY_EXCELLENT, ConnectionQuality::Excellent}, {pb::QUALITY_LOST, ConnectionQuality::Lost}};
        for (const auto &[wire, ours] : qualities) {
            e.mutable_room_event()->mutable_connection_quality_changed()->set_participant_identity("alice");
            e.mutable_room_event()->mutable_connection_quality_changed()->set_quality(wire);
            d = decoded(bytesOf(e));
            QCOMPARE(d.room.kind, RoomSignal::Kind::QualityChanged);
            QCOMPARE(d.room.identity, QStringLiteral("alice"));
            QCOMPARE(d.room.quality, ours);
        }
    }

    // The people already in the room come in the order they joined, whatever the engine's order.
    void joinedRoomListsItsPeopleInJoinOrder()
    {
        pb::FfiEvent joined;
        auto *r = joined.mutable_connect()->mutable_result();
        r->mutable_room()->mutable_handle()->set_id(100);
        r->mutable_local_participant()->mutable_handle()->set_id(101);
        r->mutable_local_participant()->mutable_info()->set_identity("alice");
        r->mutable_local_participant()->mutable_info()->set_name("Alice");
        const auto add = [r](const char *identity, const char *name, qint64 joinedAt, HandleId handle) {
            auto *p = r->add_participants();
            p->mutable_participant()->mutable_handle()->set_id(handle);
            p->mutable_participant()->mutable_info()->set_identity(identity);
            p->mutable_participant()->mutable_info()->set_name(name);
            p->mutable_participant()->mutable_info()->set_joined_at(joinedAt);
            return p;
        };
        add("carl", "", 3000, 300);
        auto *bob = add("bob", "Bob", 1000, 200);
        auto *mic = bob->add_publications();
        mic->mutable_handle()->set_id(201);
        mic->mutable_info()->set_sid("TR_b");
        mic->mutable_info()->set_source(pb::SOURCE_MICROPHONE);
        mic->mutable_info()->set_muted(true);
        add("dora", "Dora", 2000, 400);
        const Event e = decoded(bytesOf(joined));
        QCOMPARE(e.connected.localName, QStringLiteral("Alice"));
        QStringList order;
        for (const ParticipantState &p : e.connected.participants)
            order << p.identity;
        QCOMPARE(order, (QStringList{QStringLiteral("bob"), QStringLiteral("dora"), QStringLiteral("carl")}));
        QCOMPARE(e.connected.participants.front().name, QStringLiteral("Bob"));
        QCOMPARE(e.connected.participants.front().tracks,
                 (QList<TrackState>{TrackState{QStringLiteral("TR_b"), true, true}}));
        QCOMPARE(e.connected.remoteObjects, (QList<HandleId>{300, 200, 201, 400}));
    }

    void roomSignalsDecode_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("reason");
        pb::FfiEvent e;
        e.mutable_room_event()->set_room_handle(42);
        e.mutable_room_event()->mutable_disconnected()->set_reason(pb::SERVER_SHUTDOWN);
        QTest::newRow("disconnected") << bytesOf(e) << int(RoomSignal::Kind::Disconnected) << -1
                                      << QStringLiteral("SERVER_SHUTDOWN");
        e.mutable_room_event()->mutable_connection_state_changed()->set_state(pb::CONN_RECONNECTING);
        QTest::newRow("reconnecting state") << bytesOf(e) << int(RoomSignal::Kind::ConnectionStateChanged)
                                            << int(ConnectionState::Reconnecting) << QString();
        e.mutable_room_event()->mutable_connection_state_changed()->set_state(pb::CONN_DISCONNECTED);
        QTest::newRow("disconnected state") << bytesOf(e) << int(RoomSignal::Kind::ConnectionStateChanged)
                                            << int(ConnectionState::Disconnected) << QString();
        e.mutable_room_event()->mutable_reconnecting();
        QTest::newRow("reconnecting") << bytesOf(e) << int(RoomSignal::Kind::Reconnecting) << -1 << QString();
    }

    void roomSignalsDecode()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, kind);
        QFETCH(int, state);
        QFETCH(QString, reason);
        const Event e = decoded(bytes);
        QCOMPARE(e.kind, Event::Kind::Room);
        QCOMPARE(e.room.room, 42u);
        QCOMPARE(int(e.room.kind), kind);
        if (state >= 0)
            QCOMPARE(int(e.room.state), state);
        QCOMPARE(e.room.reason, reason);
    }

    void logsDecode()
    {
        pb::FfiEvent e;
        auto *r = e.mutable_logs()->add_records();
        r->set_level(pb::LOG_WARN);
        r->set_target("livekit::room");
        r->set_message("signal reconnecting");
        e.mutable_logs()->add_records()->set_level(pb::LOG_TRACE);
        const Event d = decoded(bytesOf(e));
        QCOMPARE(d.kind, Event::Kind::Logs);
        QCOMPARE(d.logs.size(), 2);
        QCOMPARE(d.logs[0].level, LogLevel::Warn);
        QCOMPARE(d.logs[0].target, QStringLiteral("livekit::room"));
        QCOMPARE(d.logs[0].message, QStringLiteral("signal reconnecting"));
        QCOMPARE(d.logs[1].level, LogLevel::Trace);
    }

    void devicesDecodeInTheEnginesOrder()
    {
        pb::FfiResponse r;
        auto *d = r.mutable_get_audio_devices();
        auto *in0 = d->add_recording_devices();
        in0->set_index(0);
        in0->set_name("default: Micro A");
        in0->set_guid("index:0");
        auto *out1 = d->add_playout_devices();
        out1->set_index(1);
        out1->set_name("Sortie B");
        out1->set_guid("index:1");
        d->set_error(""); // the engine's "no error"
        const Response decodedResponse = decodeResponse(bytesOf(r));
        QCOMPARE(decodedResponse.kind, Response::Kind::GetAudioDevices);
        QVERIFY(!decodedResponse.error);
        QCOMPARE(decodedResponse.devices.recording,
                 QList<DeviceInfo>({DeviceInfo{0, QStringLiteral("default: Micro A"), QStringLiteral("index:0")}}));
        QCOMPARE(decodedResponse.devices.playout,
                 QList<DeviceInfo>({DeviceInfo{1, QStringLiteral("Sortie B"), QStringLiteral("index:1")}}));
    }

    void responseErrorsDecode_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("error");
        pb::FfiResponse platform;
        platform.mutable_new_platform_audio()->set_error("no audio backend");
        QTest::newRow("platform audio") << bytesOf(platform) << QStringLiteral("no audio backend");
        pb::FfiResponse recording;
        recording.mutable_set_recording_device()->set_error("device index:9 not found");
        QTest::newRow("recording device") << bytesOf(recording) << QStringLiteral("device index:9 not found");
        pb::FfiResponse fine;
        fine.mutable_set_playout_device();
        QTest::newRow("no error") << bytesOf(fine) << QString();
        pb::FfiResponse emptyError;
        emptyError.mutable_stop_recording()->set_error("");
        QTest::newRow("empty error") << bytesOf(emptyError) << QString();
    }

    void responseErrorsDecode()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, error);
        QCOMPARE(decodeResponse(bytes).error.value_or(QString()), error);
    }

    void unreadableResponseFails()
    {
        QVERIFY_THROWS_EXCEPTION(twc::Failure, decodeResponse(QByteArray("\xff\xff\xff", 3)));
    }

    // Only a connect whose every sound path timed out is the network's doing; a refused
    // token or an unreachable server is something else and says so in its own words.
    void blockedSoundPathIsTold_data()
    {
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("blocked");
        QTest::newRow("all candidates timed out") << "engine: connection error: wait_pc_connection timed out" << true;
        QTest::newRow("signalling refused") << "engine: signal failure: Client error: HTTP error: 401 Unauthorized" << false;
        QTest::newRow("server unreachable") << "engine: signal failure: ws failure: IO error: Connection refused (os error 111)"
                                            << false;
        QTest::newRow("empty") << "" << false;
    }
    void blockedSoundPathIsTold()
    {
        QFETCH(QString, error);
        QFETCH(bool, blocked);
        QCOMPARE(soundPathBlocked(error), blocked);
    }
};

QTEST_GUILESS_MAIN(TestEngineMessages)
#include "tst_engine_messages.moc"
