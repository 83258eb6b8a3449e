// The voice engine against the real thing: a livekit-server on 127.0.0.1, a bot on
// LiveKit's Python SDK, and a private PulseAudio daemon with two outputs and two
// microphones.

#include "state/failure.h"
#include "state/platform.h"
#include "support/voice/voice_stack.h"
#include "voice/engine/engine_client.h"
#include "voice/engine/livekit_voice_facility.h"
#include "voice/remote_mix.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QSignalSpy>
#include <QElapsedTimer>
#include <QTest>

#include <cmath>
#include <memory>

using namespace twc;
using namespace twc::test::voice;

namespace {

constexpr int kTimeout = 30000;

QJsonObject trackNamed(const QJsonArray &tracks, const QString &name)
{
    for (const QJsonValue &t : tracks) {
        if (t[QStringLiteral("name")].toString() == name)
            return t.toObject();
    }
    return {};
}

bool near(double frequency, double expected)
{
    return std::abs(frequency - expected) <= 15;
}

} // namespace

class TestVoiceEngineLive : public QObject {
    Q_OBJECT
private:
    PulseAudioDaemon m_pulse;
    LiveKitServer m_server;
    std::shared_ptr<VoiceFacility> m_facility;
    QList<AudioDevice> m_devices;
    int m_rooms = 0;

    qint64 pid() const { return QCoreApplication::applicationPid(); }
    int recordingStreams() const { return m_pulse.recordingStreamsOf(pid()); }

    AudioDevice device(const QString &label, const QString &kind) const
    {
        for (const AudioDevice &d : m_devices) {
            if (d.label == label && d.kind == kind)
                return d;
        }
        qFatal("no %s device labelled %s", qPrintable(kind), qPrintable(label));
    }

    QString newRoom() { return QStringLiteral("salle-%1").arg(++m_rooms); }

    // A client joined to room as identity, and a bot already in that room.
    std::unique_ptr<VoiceRoomClient> join(const QString &room, const QString &identity)
    {
        auto client = m_facility->createRoomClient();
        await(client->connect(m_server.url(), m_server.token(room, identity)));
        return client;
    }

    std::unique_ptr<BotParticipant> bot(const QString &room)
    {
        auto b = std::make_unique<BotParticipant>();
        b->start();
        b->join(m_server.url(), m_server.token(room, QStringLiteral("bot")));
        return b;
    }

    bool serverHas(const QString &room, const QString &identity)
    {
        for (const QJsonValue &p : m_server.participants(room)) {
            if (p[QStringLiteral("identity")].toString() == identity)
                return true;
        }
        return false;
    }

private Q_SLOTS:
    void initTestCase()
    {
        const QString missing = missingVoiceTools();
        if (!missing.isEmpty())
            QSKIP(qPrintable(missing));
        m_pulse.start(); // before the engine opens any audio
        m_server.start();
        m_facility = makeLiveKitVoiceFacility();
    }

    // A question given up on ends at once, the engine's answer that comes after it finds
    // nobody waiting, and the engine goes on answering: what the media watch relies on when
    // the engine loses an answer.
    void abandonedCallEndsAndItsAnswerIsDropped()
    {
        const auto engine = engine::EngineClient::acquire(qEnvironmentVariable("TWC_LIVEKIT_ENGINE"));
        QVERIFY2(engine->failure().isEmpty(), qPrintable(engine->failure()));
        const quint64 joining = engine->newAsyncId();
        const engine::Event joined = await(
            engine->call(joining, engine::request::connect(m_server.url(), m_server.token(QStringLiteral("abandon"),
                                                                                           QStringLiteral("alice")),
                                                           joining)),
            kTimeout);
        QVERIFY2(!joined.error, qPrintable(joined.error.value_or(QString())));
        const engine::OwnedHandle room = engine->own(joined.connected.room);
        const engine::OwnedHandle participant = engine->own(joined.connected.localParticipant);
        engine->request(engine::request::readyForRoomEvents(joined.connected.room));
        const auto ask = [&](quint64 id) {
            return engine->call(id, engine::request::sessionStats(joined.connected.room, id));
        };

        const quint64 given = engine->newAsyncId();
        auto first = ask(given);
        engine->abandon(given);
        QString failure;
        try {
            await(std::move(first), kTimeout);
        } catch (const Failure &f) {
            failure = f.description();
        }
        QCOMPARE(failure, QStringLiteral("Le moteur vocal n'a pas répondu."));

        QTest::qWait(300); // the engine's late answer to the given-up question comes meanwhile
        const quint64 next = engine->newAsyncId();
        const engine::Event answered = await(ask(next), kTimeout);
        QCOMPARE(answered.asyncId, next);
        QVERIFY2(!answered.error, qPrintable(answered.error.value_or(QString())));
        QVERIFY(answered.mediaPath.transports > 0);
        QVERIFY(engine->failure().isEmpty());
        engine->abandon(next); // answered already: nothing happens

        const quint64 leaving = engine->newAsyncId();
        await(engine->call(leaving, engine::request::disconnect(joined.connected.room, leaving)), kTimeout);
        QTRY_VERIFY_WITH_TIMEOUT(!serverHas(QStringLiteral("abandon"), QStringLiteral("alice")), kTimeout);
    }

    void cleanupTestCase()
    {
        m_facility.reset();
        m_server.stop();
        m_pulse.stop();
    }

    void devicesMatchPulseAudio()
    {
        guarded([&] {
            m_devices = await(m_facility->listDevices());
            QStringList inputs, outputs;
            for (const AudioDevice &d : m_devices) {
                QVERIFY2(!d.deviceId.isEmpty(), qPrintable(d.label));
                (d.kind == QLatin1String("audioinput") ? inputs : outputs).append(d.label);
                QVERIFY(d.kind == QLatin1String("audioinput") || d.kind == QLatin1String("audiooutput"));
            }
            QStringList sources, sinks;
            for (const PulseDevice &d : m_pulse.sources())
                sources << d.description;
            for (const PulseDevice &d : m_pulse.sinks())
                sinks << d.description;
            // Besides each device, the engine lists the system default first.
            const QString defaultSource = m_pulse.pactl({QStringLiteral("get-default-source")}).trimmed();
            QCOMPARE(defaultSource, QStringLiteral("twc_mic_a"));
            QCOMPARE(inputs, QStringList{QStringLiteral("default: Micro test A")} + sources);
            QCOMPARE(outputs, QStringList{QStringLiteral("default: Sortie test A")} + sinks);
            QVERIFY(sources.contains(QStringLiteral("Micro test B")));
            QVERIFY(sinks.contains(QStringLiteral("Sortie test B")));
            // Ids are what selecting uses: distinct within a direction.
            QSet<QString> inputIds, outputIds;
            for (const AudioDevice &d : m_devices)
                (d.kind == QLatin1String("audioinput") ? inputIds : outputIds).insert(d.deviceId);
            QCOMPARE(inputIds.size(), inputs.size());
            QCOMPARE(outputIds.size(), outputs.size());
            // Ids are the system's own names, which survive re-ordering; the engine's
            // positions ("index:2") do not.
            QStringList inputIdList, outputIdList, sourceNames, sinkNames;
            for (const AudioDevice &d : m_devices)
                (d.kind == QLatin1String("audioinput") ? inputIdList : outputIdList).append(d.deviceId);
            for (const PulseDevice &d : m_pulse.sources())
                sourceNames << d.name;
            for (const PulseDevice &d : m_pulse.sinks())
                sinkNames << d.name;
            QCOMPARE(inputIdList, QStringList{kSystemDefaultDeviceId} + sourceNames);
            QCOMPARE(outputIdList, QStringList{kSystemDefaultDeviceId} + sinkNames);
            // Listing opened the platform audio module, not the microphone.
            QCOMPARE(recordingStreams(), 0);
        });
    }

    void joinPublishMuteAndLeave()
    {
        guarded([&] {
            const QString room = newRoom();
            auto b = bot(room);
            QCOMPARE(recordingStreams(), 0);
            auto client = join(room, QStringLiteral("alice"));
            QVERIFY(client->hasLocalParticipant());
            QTRY_VERIFY_WITH_TIMEOUT(b->sees(QStringLiteral("alice")), kTimeout);
            QVERIFY(serverHas(room, QStringLiteral("alice")));
            QCOMPARE(recordingStreams(), 0); // joined, microphone never turned on

            // "off" with nothing published does nothing.
            await(client->setMicrophoneEnabled(false));
            QCOMPARE(b->tracksOf(QStringLiteral("alice")).size(), 0);
            QCOMPARE(recordingStreams(), 0);

            await(client->setMicrophoneEnabled(true));
            QTRY_VERIFY_WITH_TIMEOUT(!trackNamed(b->tracksOf(QStringLiteral("alice")), QStringLiteral("microphone")).isEmpty(),
                                     kTimeout);
            const QJsonObject track = trackNamed(b->tracksOf(QStringLiteral("alice")), QStringLiteral("microphone"));
            QCOMPARE(track[QStringLiteral("source")].toString(), QStringLiteral("SOURCE_MICROPHONE"));
            QCOMPARE(track[QStringLiteral("mime_type")].toString(), QStringLiteral("audio/red"));
            QCOMPARE(track[QStringLiteral("muted")].toBool(), false);
            QTRY_COMPARE_WITH_TIMEOUT(recordingStreams(), 1, kTimeout);

            const auto muted = [&] {
                return trackNamed(b->tracksOf(QStringLiteral("alice")), QStringLiteral("microphone"))[QStringLiteral("muted")]
                    .toBool();
            };
            await(client->setMicrophoneEnabled(false));
            QTRY_VERIFY_WITH_TIMEOUT(muted(), kTimeout);
            QTRY_COMPARE_WITH_TIMEOUT(recordingStreams(), 0, kTimeout);
            await(client->setMicrophoneEnabled(true));
            QTRY_VERIFY_WITH_TIMEOUT(!muted(), kTimeout);
            QCOMPARE(b->tracksOf(QStringLiteral("alice")).size(), 1); // unmuted, not published again
            QTRY_COMPARE_WITH_TIMEOUT(recordingStreams(), 1, kTimeout);

            await(client->disconnect());
            QVERIFY(!client->hasLocalParticipant());
            QTRY_VERIFY_WITH_TIMEOUT(!serverHas(room, QStringLiteral("alice")), kTimeout);
            QTRY_VERIFY_WITH_TIMEOUT(!b->sees(QStringLiteral("alice")), kTimeout);
            QTRY_COMPARE_WITH_TIMEOUT(recordingStreams(), 0, kTimeout);
            // A closed client completes at once.
            await(client->disconnect());
            await(client->setMicrophoneEnabled(false));
        });
    }

    void toneFollowsTheSelectedInput()
    {
        guarded([&] {
            const QString room = newRoom();
            auto b = bot(room);
            m_pulse.playTone(QString::fromLatin1(PulseAudioDaemon::kFeedA), 440);
            m_pulse.playTone(QString::fromLatin1(PulseAudioDaemon::kFeedB), 660);
            const AudioDevice micA = device(QStringLiteral("Micro test A"), QStringLiteral("audioinput"));
            const AudioDevice micB = device(QStringLiteral("Micro test B"), QStringLiteral("audioinput"));
            auto client = join(room, QStringLiteral("carol"));
            await(client->selectAudioInput(micB));
            await(client->setMicrophoneEnabled(true));
            // Selected before the microphone opened: it records from B.
            TWC_VERIFY_HEARD(*b, QStringLiteral("carol"), 660, kTimeout);
            // Selected while it records: it switches, and back again.
            await(client->selectAudioInput(micA));
            TWC_VERIFY_HEARD(*b, QStringLiteral("carol"), 440, kTimeout);
            await(client->selectAudioInput(micB));
            TWC_VERIFY_HEARD(*b, QStringLiteral("carol"), 660, kTimeout);
            await(client->disconnect());

            // The next room starts on the system's default (A): the choice (B) is put back on
            // joining, and choosing it again there, as a join does, keeps it.
            const QString next = newRoom();
            auto nb = bot(next);
            auto again = join(next, QStringLiteral("carol"));
            await(again->selectAudioInput(micB));
            await(again->setMicrophoneEnabled(true));
            await(again->selectAudioInput(micB));
            TWC_VERIFY_HEARD(*nb, QStringLiteral("carol"), 660, kTimeout);
            await(again->disconnect());
            m_pulse.stopTone(QString::fromLatin1(PulseAudioDaemon::kFeedA));
            m_pulse.stopTone(QString::fromLatin1(PulseAudioDaemon::kFeedB));
            QTRY_COMPARE_WITH_TIMEOUT(recordingStreams(), 0, kTimeout);
        });
    }

    void remoteToneFollowsTheSelectedOutput()
    {
        guarded([&] {
            const QString room = newRoom();
            auto b = bot(room);
            b->publishTone(880);
            const QString outA = QString::fromLatin1(PulseAudioDaemon::kOutA);
            const QString outB = QString::fromLatin1(PulseAudioDaemon::kOutB);
            auto client = m_facility->createRoomClient();
            await(client->selectAudioOutput(device(QStringLiteral("Sortie test B"), QStringLiteral("audiooutput"))));
            await(client->connect(m_server.url(), m_server.token(room, QStringLiteral("dave"))));
            QTRY_VERIFY_WITH_TIMEOUT(near(m_pulse.listen(outB, 0.5).first, 880), kTimeout);
            QCOMPARE(m_pulse.listen(outA, 0.5).first, 0.0);
            // Nothing of ours was published: the microphone stayed closed.
            QCOMPARE(recordingStreams(), 0);

            // While the room plays, a new output takes the sound within a second.
            const qint64 delay = m_pulse.toneDelayMs(outA, 880, [&] {
                await(client->selectAudioOutput(device(QStringLiteral("Sortie test A"), QStringLiteral("audiooutput"))));
            }, 1000);
            qInfo("output moved during a call: the tone was on the new sink %lld ms after the choice", delay);
            QVERIFY2(delay >= 0, "the tone did not reach the new output within 1 s");
            QCOMPARE(m_pulse.listen(outB, 0.5).first, 0.0);
            await(client->disconnect());

            // The next call plays on the output chosen during the last one.
            auto next = m_facility->createRoomClient();
            QTest::qWait(1000);
            await(next->connect(m_server.url(), m_server.token(room, QStringLiteral("dave"))));
            QTRY_VERIFY_WITH_TIMEOUT(near(m_pulse.listen(outA, 0.5).first, 880), kTimeout);
            QCOMPARE(m_pulse.listen(outB, 0.5).first, 0.0);
            await(next->disconnect());
        });
    }

    // What a hand-over rests on: one engine holds two rooms at once under one identity.
    // Each room sees the player and has its own microphone track; muting one leaves the
    // other hearing the player; both rooms play in our mix until one is faded out, and
    // leaving one leaves the other as it was.
    void oneIdentityInTwoRooms()
    {
        guarded([&] {
            const QString lobby = newRoom();
            const QString hall = newRoom();
            auto lobbyBot = bot(lobby);
            auto hallBot = bot(hall);
            lobbyBot->publishTone(440);
            hallBot->publishTone(660);
            const QString feed = QString::fromLatin1(PulseAudioDaemon::kFeedA);
            const QString outB = QString::fromLatin1(PulseAudioDaemon::kOutB);
            m_pulse.playTone(feed, 1000);
            const QString player = QStringLiteral("frank");
            auto inLobby = m_facility->createRoomClient();
            await(inLobby->selectAudioInput(device(QStringLiteral("Micro test A"), QStringLiteral("audioinput"))));
            await(inLobby->selectAudioOutput(device(QStringLiteral("Sortie test B"), QStringLiteral("audiooutput"))));
            await(inLobby->connect(m_server.url(), m_server.token(lobby, player)));
            await(inLobby->setMicrophoneEnabled(true));
            auto inHall = join(hall, player);
            await(inHall->setMicrophoneEnabled(true));
            QTRY_VERIFY_WITH_TIMEOUT(lobbyBot->sees(player) && hallBot->sees(player), kTimeout);
            QVERIFY(serverHas(lobby, player) && serverHas(hall, player));
            TWC_VERIFY_HEARD(*lobbyBot, player, 1000, kTimeout);
            TWC_VERIFY_HEARD(*hallBot, player, 1000, kTimeout);
            const auto level = [&](double frequency) {
                return toneLevelDb(m_pulse.record(outB, 0.6), RemoteAudioMix::kSampleRate, frequency);
            };
            QTRY_VERIFY_WITH_TIMEOUT(level(440) > -40 && level(660) > -40, kTimeout);

            // The lobby's microphone off: the hall still hears the player, the lobby not.
            await(inLobby->setMicrophoneEnabled(false));
            QTRY_COMPARE_WITH_TIMEOUT(lobbyBot->heard(player).first, 0.0, kTimeout);
            QVERIFY2(near(hallBot->heard(player).first, 1000), qPrintable(QString::number(hallBot->heard(player).first)));
            // The lobby fades out of the mix; it comes back as quickly.
            inLobby->setHeard(false, 300);
            QTRY_VERIFY_WITH_TIMEOUT(level(440) < -70, kTimeout);
            QVERIFY(level(660) > -40);
            inLobby->setHeard(true, 300);
            QTRY_VERIFY_WITH_TIMEOUT(level(440) > -40, 5000);

            await(inLobby->disconnect());
            QTRY_VERIFY_WITH_TIMEOUT(!lobbyBot->sees(player), kTimeout);
            QVERIFY(hallBot->sees(player));
            QVERIFY2(near(hallBot->heard(player).first, 1000), qPrintable(QString::number(hallBot->heard(player).first)));
            QTRY_VERIFY_WITH_TIMEOUT(level(660) > -40, kTimeout);
            await(inHall->disconnect());
            m_pulse.stopTone(feed);
            QTRY_COMPARE_WITH_TIMEOUT(recordingStreams(), 0, kTimeout);
        });
    }

    void refusedAndUnreachableFail_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("token");
        const QString room = newRoom();
        QTest::newRow("token signed with another key")
            << m_server.url() << m_server.token(room, QStringLiteral("eve"), QStringLiteral("another-secret-of-forty-characters-x"));
        QTest::newRow("nothing listens") << QStringLiteral("ws://127.0.0.1:9") << m_server.token(room, QStringLiteral("eve"));
    }

    void refusedAndUnreachableFail()
    {
        guarded([&] {
            QFETCH(QString, url);
            QFETCH(QString, token);
            auto client = m_facility->createRoomClient();
            try {
                await(client->connect(url, token));
                QFAIL("connected");
            } catch (const Failure &failure) {
                qInfo() << "engine's description:" << failure.description();
                QVERIFY(!failure.description().trimmed().isEmpty());
                QVERIFY2(!failure.description().contains(token), "the access token shows in the failure");
            }
            QVERIFY(!client->hasLocalParticipant());
            await(client->disconnect()); // closed: completes at once
            QCOMPARE(recordingStreams(), 0);
        });
    }

    // Last: it stops the server.
    void serverStopEndsTheConnection()
    {
        guarded([&] {
            const QString room = newRoom();
            auto client = join(room, QStringLiteral("frank"));
            await(client->setMicrophoneEnabled(true));
            QTRY_COMPARE_WITH_TIMEOUT(recordingStreams(), 1, kTimeout);
            QSignalSpy lost(client.get(), &VoiceRoomClient::connectionLost);
            m_server.stop();
            QTRY_COMPARE_WITH_TIMEOUT(lost.size(), 1, 90000);
            qInfo() << "connection ended:" << lost.first().first().toString();
            QVERIFY(!lost.first().first().toString().isEmpty());
            QVERIFY(!client->hasLocalParticipant());
            QTRY_COMPARE_WITH_TIMEOUT(recordingStreams(), 0, kTimeout);
            await(client->disconnect());
            QTest::qWait(500);
            QCOMPARE(lost.size(), 1);
        });
    }

    // A media server that crashes says nothing; the engine would try it again for about
    // 17 s. The client gives up after its patience, so that the launcher joins afresh.
    void lostServerIsGivenUpAfterThePatience()
    {
        guarded([&] {
            if (!m_server.running())
                m_server.start(); // stopped by the test before
            auto client = join(newRoom(), QStringLiteral("erin"));
            QSignalSpy lost(client.get(), &VoiceRoomClient::connectionLost);
            QElapsedTimer since;
            m_server.crash();
            since.start();
            QTRY_VERIFY_WITH_TIMEOUT(client->reconnecting(), kTimeout);
            const qint64 reconnecting = since.elapsed();
            QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, kTimeout);
            qInfo("media server lost: reconnecting after %lld ms, given up after %lld ms", reconnecting, since.elapsed());
            // Our own end, not the engine's after its tries.
            QCOMPARE(lost.first().first().toString(), QStringLiteral("reconnexion abandonnée après 5 s"));
            QVERIFY(!client->hasLocalParticipant());
            QVERIFY(!client->reconnecting());
            m_server.start();
            // The next room is joined as usual on the server that came back.
            auto again = join(newRoom(), QStringLiteral("erin"));
            QVERIFY(again->hasLocalParticipant());
            await(again->disconnect());
        });
    }
};

QTEST_GUILESS_MAIN(TestVoiceEngineLive)
#include "tst_voice_engine_live.moc"
