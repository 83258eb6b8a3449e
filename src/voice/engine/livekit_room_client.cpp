#include "voice/engine/livekit_room_client.h"

#include "state/debug_console.h"
#include "state/secrets.h"
#include "state/failure.h"
#include "state/masking.h"

#include <QPointer>
#include <algorithm>
#include <QTimer>

namespace twc::engine {

LiveKitRoomClient::LiveKitRoomClient(std::shared_ptr<EngineClient> engine, std::shared_ptr<SystemAudio> audio,
                                     QString audioFailure, std::shared_ptr<RoomSound> sound)
    : m_engine(std::move(engine))
    , m_audio(std::move(audio))
    , m_audioFailure(std::move(audioFailure))
    , m_liveness(m_engine)
    , m_sound(std::move(sound))
{
    QObject::connect(m_engine.get(), &EngineClient::roomSignal, this, &LiveKitRoomClient::onRoomSignal);
    QObject::connect(m_engine.get(), &EngineClient::failed, this, &LiveKitRoomClient::onEngineFailed);
    m_reconnectPatience.setSingleShot(true);
    m_reconnectPatience.setInterval(kReconnectPatienceMs);
    QObject::connect(&m_reconnectPatience, &QTimer::timeout, this, &LiveKitRoomClient::giveUpReconnecting);
    QObject::connect(&m_liveness, &MediaLiveness::stalled, this, &LiveKitRoomClient::onMediaStalled);
}

LiveKitRoomClient::~LiveKitRoomClient()
{
    releaseRoomSound();
    if (m_state == State::Connected && m_engine->failure().isEmpty()) {
        // Leave without waiting: the engine answers a callback nobody awaits, which it drops.
        try {
            const quint64 id = m_engine->newAsyncId();
            m_engine->request(request::disconnect(m_room.id(), id));
        } catch (const Failure &failure) {
            debug::line(lcVoice(), QStringLiteral("Voix : départ du salon impossible : %1").arg(failure.description()));
        }
    }
    releaseMedia();
    lingerRoom();
}

QString LiveKitRoomClient::masked(const QString &text) const
{
    return SecretSet::maskWith(text, m_secrets);
}

QString LiveKitRoomClient::audioProblem() const
{
    return m_audioFailure.isEmpty() ? QStringLiteral("Audio du système indisponible.") : m_audioFailure;
}

SystemAudio &LiveKitRoomClient::audio()
{
    if (!m_audio)
        throw AudioUnavailable(audioProblem());
    return *m_audio;
}

bool LiveKitRoomClient::hasLocalParticipant() const
{
    return m_state == State::Connected && m_participant;
}

QCoro::Task<void> LiveKitRoomClient::connect(QString url, QString accessToken)
{
    if (m_state != State::Idle)
        throw Failure(QStringLiteral("Ce client vocal a déjà servi ; créez-en un nouveau."));
    SecretSet::current().add(SecretSet::Kind::MediaToken, accessToken);
    m_secrets.append(accessToken);
    m_state = State::Connecting;
    // Before the room's first sound: our mix is what plays the room.
    if (m_sound)
        m_soundHold = m_sound->hold(m_audio ? m_audio->chosenOutputName() : QString());
    const QPointer<LiveKitRoomClient> self(this);
    const std::shared_ptr<EngineClient> engine = m_engine;
    const quint64 id = m_engine->newAsyncId();
    Event done;
    try {
        done = co_await m_engine->call(id, request::connect(url, accessToken, id));
    } catch (const Failure &failure) {
        if (self) {
            m_state = State::Closed;
            m_soundHold.reset();
        }
        throw Failure(SecretSet::maskWith(failure.description(), {accessToken}));
    }
    if (!self) {
        // Gone meanwhile: give back what the room brought.
        if (!done.error) {
            engine->own(done.connected.room);
            engine->own(done.connected.localParticipant);
            for (HandleId remote : done.connected.remoteObjects)
                engine->own(remote);
        }
        co_return;
    }
    if (done.error) {
        m_state = State::Closed;
        m_soundHold.reset();
        const QString description = masked(*done.error);
        debug::line(lcVoice(), QStringLiteral("Voix : connexion refusée : %1").arg(description));
        if (soundPathBlocked(description))
            throw NetworkBlocked(description);
        throw Failure(description);
    }
    m_room = m_engine->own(done.connected.room);
    m_participant = m_engine->own(done.connected.localParticipant);
    for (HandleId remote : done.connected.remoteObjects)
        m_remoteObjects.push_back(m_engine->own(remote));
    if (m_state != State::Connecting) {
        // disconnect() came first: leave at once.
        m_state = State::Connected;
        co_await disconnect();
        throw Failure(QStringLiteral("Connexion abandonnée."));
    }
    m_state = State::Connected;
    m_identity = done.connected.identity;
    m_localName = done.connected.localName;
    m_mayPublish = done.connected.mayPublishMicrophone;
    for (const ParticipantState &p : done.connected.participants)
        m_people.append(Person{p.identity, p.name, p.tracks});
    Q_EMIT roomViewChanged();
    m_engine->nextRoomJoined();
    // The engine holds room events back until we say we listen.
    m_engine->request(request::readyForRoomEvents(m_room.id()));
    m_liveness.watch(m_room.id());
    debug::line(lcVoice(), QStringLiteral("Voix : salon « %1 » rejoint en tant que %2.")
                    .arg(done.connected.roomName, done.connected.identity));
}

QCoro::Task<void> LiveKitRoomClient::setMicrophoneEnabled(bool enabled)
{
    if (m_state != State::Connected) {
        if (!enabled)
            co_return;
        throw Failure(QStringLiteral("Aucun salon vocal rejoint."));
    }
    if (m_publishing)
        throw Failure(QStringLiteral("Le micro est en cours de publication."));
    if (enabled && !m_mayPublish)
        throw Failure(QStringLiteral("Parole retirée par l'organisation."));
    m_mutedByServer = false;
    if (!m_publication) {
        if (enabled) // nothing published: "off" has nothing to do
            co_await publishMicrophone();
        co_return;
    }
    muteMicrophone(enabled);
}

QCoro::Task<void> LiveKitRoomClient::publishMicrophone()
{
    SystemAudio &platform = audio();
    m_source = platform.newMicrophoneSource();
    const Response track = m_engine->request(request::createAudioTrack(QStringLiteral("microphone"), m_source.id()));
    if (track.handle == 0) {
        m_source.reset();
        throw Failure(QStringLiteral("Le moteur vocal n'a pas créé la piste du micro."));
    }
    m_track = m_engine->own(track.handle);
    platform.acquireRecording();
    m_holdsRecording = true;
    m_publishing = true;
    const QPointer<LiveKitRoomClient> self(this);
    const quint64 id = m_engine->newAsyncId();
    Event done;
    try {
        done = co_await m_engine->call(id, request::publishMicrophone(m_participant.id(), m_track.id(), id));
    } catch (...) {
        if (self) {
            m_publishing = false;
            releaseMedia();
        }
        throw;
    }
    if (!self)
        co_return;
    m_publishing = false;
    if (done.error) {
        releaseMedia();
        throw Failure(masked(*done.error));
    }
    if (m_state != State::Connected) {
        // The room ended while publishing.
        m_engine->own(done.publication.publication);
        throw Failure(QStringLiteral("Le salon vocal a été quitté pendant l'ouverture du micro."));
    }
    m_publication = m_engine->own(done.publication.publication);
    m_trackSid = done.publication.sid;
    m_muted = false;
    Q_EMIT roomViewChanged();
    debug::line(lcVoice(), QStringLiteral("Voix : micro publié (%1, %2).").arg(done.publication.sid, done.publication.mimeType));
}

void LiveKitRoomClient::muteMicrophone(bool enabled)
{
    if (enabled == !m_muted)
        return;
    const Response r = m_engine->request(request::muteTrack(m_track.id(), !enabled));
    m_muted = r.muted;
    Q_EMIT roomViewChanged();
    // A muted microphone records nothing: the system shows it closed.
    if (m_muted && m_holdsRecording) {
        m_holdsRecording = false;
        audio().releaseRecording();
    } else if (!m_muted && !m_holdsRecording) {
        audio().acquireRecording();
        m_holdsRecording = true;
    }
}

QCoro::Task<MediaPathCounters> LiveKitRoomClient::pathCounters()
{
    if (m_state != State::Connected)
        throw Failure(QStringLiteral("Aucun salon vocal rejoint."));
    const quint64 id = m_engine->newAsyncId();
    const Event done = co_await m_engine->call(id, request::sessionStats(m_room.id(), id));
    if (done.error)
        throw Failure(*done.error);
    co_return done.mediaPath;
}

QCoro::Task<void> LiveKitRoomClient::disconnect()
{
    switch (m_state) {
    case State::Idle:
    case State::Closed:
    case State::Disconnecting:
        co_return;
    case State::Connecting:
        m_state = State::Disconnecting; // connect() leaves as soon as it has joined
        co_return;
    case State::Connected:
        break;
    }
    m_state = State::Disconnecting;
    releaseRoomSound();
    const QPointer<LiveKitRoomClient> self(this);
    const quint64 id = m_engine->newAsyncId();
    try {
        co_await m_engine->call(id, request::disconnect(m_room.id(), id));
    } catch (...) {
        if (self)
            closeLocally();
        throw;
    }
    if (self)
        closeLocally();
}

void LiveKitRoomClient::listen(HandleId track, const QString &identity, const QString &trackSid)
{
    Response r;
    try {
        r = m_engine->request(request::newAudioStream(track, RemoteAudioMix::kSampleRate, 1));
    } catch (const Failure &failure) {
        debug::line(lcVoice(), QStringLiteral("Voix : le son de %1 ne peut pas être lu : %2").arg(identity, failure.description()));
        return;
    }
    if (r.handle == 0) {
        debug::line(lcVoice(), QStringLiteral("Voix : le moteur n'a pas ouvert le son de %1.").arg(identity));
        return;
    }
    Listening l{identity, trackSid, m_engine->own(r.handle), m_sound->mix()->addSource(identity)};
    if (!m_heard)
        m_sound->mix()->fadeSource(l.source, 0, 0);
    EngineClient::setAudioSink(r.handle, [mix = m_sound->mix(), source = l.source](const AudioFrame &frame) {
        if (frame.sampleRate != RemoteAudioMix::kSampleRate)
            return; // asked for: the engine resamples
        if (frame.channels == 1) {
            mix->push(source, frame.samples, frame.samplesPerChannel);
            return;
        }
        thread_local std::vector<qint16> mono;
        mono.resize(size_t(frame.samplesPerChannel));
        for (int i = 0; i < frame.samplesPerChannel; ++i) {
            int sum = 0;
            for (int c = 0; c < frame.channels; ++c)
                sum += frame.samples[i * frame.channels + c];
            mono[size_t(i)] = qint16(sum / frame.channels);
        }
        mix->push(source, mono.data(), frame.samplesPerChannel);
    });
    m_listening.push_back(std::move(l));
}

void LiveKitRoomClient::setHeard(bool heard, int fadeMs)
{
    m_heard = heard;
    const int samples = RemoteAudioMix::kSampleRate / 1000 * std::max(0, fadeMs);
    for (const Listening &l : m_listening)
        m_sound->mix()->fadeSource(l.source, heard ? 1 : 0, samples);
}

bool LiveKitRoomClient::soundFlowing() const
{
    if (!m_sound)
        return true; // nothing of ours plays this room
    for (const Listening &l : m_listening) {
        if (m_sound->mix()->sourceStarted(l.source))
            return true;
    }
    // Nobody sends: the room's silence is what it has.
    return std::none_of(m_people.begin(), m_people.end(), [](const Person &p) {
        return std::any_of(p.tracks.begin(), p.tracks.end(), [](const TrackState &t) { return t.microphone && !t.muted; });
    });
}

void LiveKitRoomClient::stopListening(const std::function<bool(const QString &, const QString &)> &which)
{
    for (auto it = m_listening.begin(); it != m_listening.end();) {
        if (!which(it->identity, it->trackSid)) {
            ++it;
            continue;
        }
        EngineClient::removeAudioSink(it->stream.id());
        m_sound->mix()->removeSource(it->source);
        it = m_listening.erase(it);
    }
}

void LiveKitRoomClient::releaseMedia()
{
    if (m_holdsRecording && m_audio)
        m_audio->releaseRecording();
    m_holdsRecording = false;
    m_publication.reset();
    m_track.reset();
    if (m_source && m_audio)
        m_audio->forgetMicrophoneSource(m_source.id());
    m_source.reset();
}

void LiveKitRoomClient::forgetPublication()
{
    releaseMedia();
    m_trackSid.clear();
    m_muted = false;
    m_mutedByServer = false;
}

void LiveKitRoomClient::releaseRoomSound()
{
    stopListening([](const QString &, const QString &) { return true; });
    m_soundHold.reset();
}

void LiveKitRoomClient::lingerRoom()
{
    releaseRoomSound();
    if (!m_room)
        return;
    std::vector<OwnedHandle> objects = std::move(m_remoteObjects);
    m_remoteObjects.clear();
    objects.push_back(std::move(m_participant));
    objects.push_back(std::move(m_room));
    m_engine->keepUntilNextRoom(std::move(objects));
}

void LiveKitRoomClient::closeLocally()
{
    releaseMedia();
    lingerRoom();
    m_state = State::Closed;
    m_people.clear();
    m_speakers.clear();
    m_reconnecting = false;
    m_reconnectPatience.stop();
    m_liveness.stop();
    m_weak = false;
    Q_EMIT roomViewChanged();
}

void LiveKitRoomClient::onRoomSignal(const RoomSignal &signal)
{
    if (!m_room || signal.room != m_room.id())
        return;
    switch (signal.kind) {
    case RoomSignal::Kind::Objects:
        keepObjects(signal);
        return;
    case RoomSignal::Kind::TrackSubscribed:
        onTrackSubscribed(signal);
        return;
    case RoomSignal::Kind::TrackUnsubscribed:
        stopListening([&](const QString &, const QString &sid) { return sid == signal.trackSid; });
        return;
    case RoomSignal::Kind::Reconnecting:
        debug::line(lcVoice(), QStringLiteral("Voix : connexion perdue, reconnexion en cours..."));
        setReconnecting(true);
        return;
    case RoomSignal::Kind::Reconnected:
        debug::line(lcVoice(), QStringLiteral("Voix : reconnecté."));
        setReconnecting(false);
        return;
    case RoomSignal::Kind::ParticipantJoined:
    case RoomSignal::Kind::TrackPublished:
        keepObjects(signal);
        [[fallthrough]];
    case RoomSignal::Kind::ParticipantLeft:
    case RoomSignal::Kind::TrackUnpublished:
    case RoomSignal::Kind::TrackMuted:
    case RoomSignal::Kind::TrackUnmuted:
        if ((signal.kind == RoomSignal::Kind::TrackMuted || signal.kind == RoomSignal::Kind::TrackUnmuted)
            && m_state == State::Connected && signal.identity == m_identity) {
            if (followServerHand(signal))
                Q_EMIT roomViewChanged();
            return;
        }
        [[fallthrough]];
    case RoomSignal::Kind::ActiveSpeakers:
    case RoomSignal::Kind::NameChanged:
    case RoomSignal::Kind::QualityChanged:
        if (m_state == State::Connected && updateRoomView(signal))
            Q_EMIT roomViewChanged();
        return;
    case RoomSignal::Kind::ConnectionStateChanged:
        onConnectionState(signal);
        return;
    case RoomSignal::Kind::Disconnected:
        reportLost(signal.reason.isEmpty() ? QStringLiteral("UNKNOWN_REASON") : signal.reason);
        return;
    case RoomSignal::Kind::LocalTrackUnpublished:
    case RoomSignal::Kind::PermissionChanged:
        if (m_state == State::Connected && followServerHand(signal))
            Q_EMIT roomViewChanged();
        return;
    }
}

void LiveKitRoomClient::keepObjects(const RoomSignal &signal)
{
    // Kept while the room lasts: the engine holds each object until its handle is back.
    for (HandleId id : signal.objects)
        m_remoteObjects.push_back(m_engine->own(id));
    m_engine->claimRoomSignal();
}

void LiveKitRoomClient::onTrackSubscribed(const RoomSignal &signal)
{
    keepObjects(signal);
    if (signal.audio && m_soundHold && m_state == State::Connected && !signal.objects.isEmpty()) {
        stopListening([&](const QString &, const QString &sid) { return sid == signal.trackSid; });
        listen(signal.objects.first(), signal.identity, signal.trackSid);
    }
}

void LiveKitRoomClient::onConnectionState(const RoomSignal &signal)
{
    if (signal.state == ConnectionState::Reconnecting)
        setReconnecting(true);
    else if (signal.state == ConnectionState::Connected)
        setReconnecting(false);
    // The Disconnected event that follows carries the reason; wait a moment for it.
    if (signal.state == ConnectionState::Disconnected && m_state == State::Connected) {
        QTimer::singleShot(200, this, [this, room = signal.room] {
            if (m_room && m_room.id() == room)
                reportLost(QStringLiteral("UNKNOWN_REASON"));
        });
    }
}

bool LiveKitRoomClient::followServerHand(const RoomSignal &signal)
{
    using Kind = RoomSignal::Kind;
    switch (signal.kind) {
    case Kind::TrackMuted:
        // Our own mute is known from its answer, before its event: a mute we did not ask
        // for is the server's.
        if (!m_publication || signal.trackSid != m_trackSid || m_muted)
            return false;
        debug::line(lcVoice(), QStringLiteral("Voix : micro coupé par le serveur."));
        m_muted = true;
        m_mutedByServer = true;
        if (std::exchange(m_holdsRecording, false))
            audio().releaseRecording();
        return true;
    case Kind::TrackUnmuted:
        if (!m_publication || signal.trackSid != m_trackSid || !m_muted || !m_mutedByServer)
            return false;
        m_muted = false;
        m_mutedByServer = false;
        if (!m_holdsRecording) {
            try {
                audio().acquireRecording();
                m_holdsRecording = true;
            } catch (const Failure &failure) {
                debug::line(lcVoice(), QStringLiteral("Voix : micro non rouvert : %1").arg(failure.description()));
            }
        }
        return true;
    case Kind::LocalTrackUnpublished:
        // Taken out of the room (by our unpublish when speech is withdrawn): the next "on"
        // publishes a new one.
        if (!m_publication || signal.trackSid != m_trackSid || m_publishing)
            return false;
        debug::line(lcVoice(), QStringLiteral("Voix : micro retiré du salon par le serveur."));
        forgetPublication();
        return true;
    case Kind::PermissionChanged:
        if (signal.identity != m_identity || m_mayPublish == signal.mayPublishMicrophone)
            return false;
        m_mayPublish = signal.mayPublishMicrophone;
        debug::line(lcVoice(), m_mayPublish ? QStringLiteral("Voix : le serveur rend le droit de parler.")
                                            : QStringLiteral("Voix : le serveur retire le droit de parler."));
        // The server removes the track it no longer allows but the engine is not told: take
        // it back here too, or the engine would publish it again at its next reconnection.
        if (!m_mayPublish && m_publication && !m_publishing) {
            try {
                m_engine->request(request::unpublishTrack(m_participant.id(), m_trackSid));
            } catch (const Failure &failure) {
                debug::line(lcVoice(), failure.description());
            }
            forgetPublication();
        }
        return true;
    default:
        return false;
    }
}

LiveKitRoomClient::Person *LiveKitRoomClient::person(const QString &identity)
{
    for (Person &p : m_people) {
        if (p.identity == identity)
            return &p;
    }
    return nullptr;
}

bool LiveKitRoomClient::updateRoomView(const RoomSignal &signal)
{
    using Kind = RoomSignal::Kind;
    if (signal.kind == Kind::ActiveSpeakers) {
        if (m_speakers == signal.speakers)
            return false;
        m_speakers = signal.speakers;
        return true;
    }
    if (signal.kind == Kind::QualityChanged) {
        if (signal.identity != m_identity)
            return false; // the panel shows the player's own connection only
        const bool weak = signal.quality == ConnectionQuality::Poor || signal.quality == ConnectionQuality::Lost;
        return std::exchange(m_weak, weak) != weak;
    }
    if (signal.identity == m_identity) {
        // Our own microphone is known from our own calls; only a new name matters.
        if (signal.kind == Kind::NameChanged && m_localName != signal.name) {
            m_localName = signal.name;
            return true;
        }
        return false;
    }
    return updatePerson(signal);
}

bool LiveKitRoomClient::updatePerson(const RoomSignal &signal)
{
    using Kind = RoomSignal::Kind;
    Person *p = person(signal.identity);
    switch (signal.kind) {
    case Kind::ParticipantJoined:
        if (p) {
            // After a full reconnect the engine announces everyone again: same place.
            p->name = signal.name;
            return true;
        }
        m_people.append(Person{signal.identity, signal.name, {}});
        return true;
    case Kind::ParticipantLeft:
        stopListening([&](const QString &identity, const QString &) { return identity == signal.identity; });
        if (!p)
            return false;
        m_people.removeIf([&](const Person &q) { return q.identity == signal.identity; });
        m_speakers.removeAll(signal.identity);
        return true;
    case Kind::TrackPublished:
        if (!p)
            return false;
        p->tracks.removeIf([&](const TrackState &t) { return t.sid == signal.trackSid; });
        p->tracks.append(TrackState{signal.trackSid, signal.microphone, signal.muted});
        return true;
    case Kind::TrackUnpublished:
        return p && p->tracks.removeIf([&](const TrackState &t) { return t.sid == signal.trackSid; }) > 0;
    case Kind::TrackMuted:
    case Kind::TrackUnmuted: {
        if (!p)
            return false;
        bool changed = false;
        for (TrackState &t : p->tracks) {
            if (t.sid == signal.trackSid) {
                changed = t.muted != (signal.kind == Kind::TrackMuted);
                t.muted = signal.kind == Kind::TrackMuted;
            }
        }
        return changed;
    }
    case Kind::NameChanged:
        if (!p || p->name == signal.name)
            return false;
        p->name = signal.name;
        return true;
    default:
        return false;
    }
}

QList<VoiceParticipant> LiveKitRoomClient::participants() const
{
    if (m_state != State::Connected)
        return {};
    QList<VoiceParticipant> out;
    out.reserve(m_people.size() + 1);
    out.append(VoiceParticipant{m_identity, m_localName, true, m_speakers.contains(m_identity),
                                !m_publication || m_muted});
    for (const Person &p : m_people) {
        const bool sounding = std::any_of(p.tracks.begin(), p.tracks.end(),
                                          [](const TrackState &t) { return t.microphone && !t.muted; });
        out.append(VoiceParticipant{p.identity, p.name, false, m_speakers.contains(p.identity), !sounding});
    }
    return out;
}

void LiveKitRoomClient::setReconnecting(bool reconnecting)
{
    if (reconnecting && m_state != State::Connected)
        return;
    if (std::exchange(m_reconnecting, reconnecting) == reconnecting)
        return;
    if (reconnecting) {
        m_reconnectPatience.start();
        m_liveness.stop(); // the engine's own reconnection is under way
    } else {
        m_reconnectPatience.stop();
        if (m_state == State::Connected)
            m_liveness.watch(m_room.id()); // a new path: counted from nothing
    }
    Q_EMIT roomViewChanged();
}

void LiveKitRoomClient::onMediaStalled()
{
    if (m_state != State::Connected || m_reconnecting)
        return;
    setReconnecting(true);
    m_liveness.resume(m_room.id());
}

void LiveKitRoomClient::giveUpReconnecting()
{
    if (m_state != State::Connected || !m_reconnecting)
        return;
    debug::line(lcVoice(), QStringLiteral("Voix : reconnexion trop longue, le salon est quitté pour être rejoint à neuf."));
    // The engine would go on trying the old server: leave without waiting for it.
    try {
        m_engine->request(request::disconnect(m_room.id(), m_engine->newAsyncId()));
    } catch (const Failure &failure) {
        debug::line(lcVoice(), QStringLiteral("Voix : départ du salon impossible : %1").arg(failure.description()));
    }
    reportLost(QStringLiteral("reconnexion abandonnée après %1 s").arg(kReconnectPatienceMs / 1000));
}

void LiveKitRoomClient::reportLost(const QString &reason)
{
    if (m_state != State::Connected)
        return; // our own disconnect
    debug::line(lcVoice(), QStringLiteral("Voix : connexion terminée (%1).").arg(reason));
    closeLocally();
    Q_EMIT connectionLost(reason);
}

void LiveKitRoomClient::onEngineFailed(const QString &description)
{
    if (m_state != State::Connected)
        return;
    closeLocally();
    Q_EMIT connectionLost(description);
}

QCoro::Task<void> LiveKitRoomClient::selectAudioInput(AudioDevice device)
{
    audio().setRecordingDevice(device.deviceId);
    co_return;
}

QCoro::Task<void> LiveKitRoomClient::selectAudioOutput(AudioDevice device)
{
    audio().setPlayoutDevice(device.deviceId);
    co_return;
}

} // namespace twc::engine
