// Voice through a network that blocks UDP, as schools, companies and some homes do: the
// real engine, livekit-server and a bot on LiveKit's SDK, all inside a network namespace
// of this test's own (support/voice/own_network.h), where nftables drops what a firewall
// would.

#include "state/failure.h"
#include "state/platform.h"
#include "support/console_lines.h"
#include "support/voice/own_network.h"
#include "support/voice/voice_stack.h"
#include "voice/engine/livekit_voice_facility.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <memory>

using namespace twc;
using namespace twc::test::voice;
using twc::test::ConsoleLines;

namespace {

constexpr int kTimeout = 30000;

// Why the namespace could not be made; empty once it is ready.
QString g_namespaceProblem;

bool near(double frequency, double expected)
{
    return std::abs(frequency - expected) <= 15;
}

// What a room client went through while it was followed.
struct Trace {
    bool reconnecting = false;
    bool lost = false;
    explicit Trace(VoiceRoomClient &client)
    {
        QObject::connect(&client, &VoiceRoomClient::roomViewChanged, &client, [this, c = &client] {
            reconnecting = reconnecting || c->reconnecting();
        });
        QObject::connect(&client, &VoiceRoomClient::connectionLost, &client, [this] { lost = true; });
    }
};

// Turns the event loop for ms.
void runFor(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QTest::qWait(100);
}

const QString kStallLine = QStringLiteral("plus rien ne passe");

} // namespace

class TestBlockedNetwork : public QObject {
    Q_OBJECT
    PulseAudioDaemon m_pulse;
    LiveKitServer m_server;
    std::shared_ptr<VoiceFacility> m_facility;
    QTemporaryDir m_dir;
    int m_rooms = 0;

    QString newRoom() { return QStringLiteral("salle-%1").arg(++m_rooms); }

    std::unique_ptr<BotParticipant> botIn(const QString &room, double tone)
    {
        auto b = std::make_unique<BotParticipant>();
        b->start();
        b->join(m_server.url(), m_server.token(room, QStringLiteral("bot")));
        b->publishTone(tone);
        return b;
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!g_namespaceProblem.isEmpty())
            QSKIP(qPrintable(g_namespaceProblem));
        const QString missing = missingVoiceTools();
        if (!missing.isEmpty())
            QSKIP(qPrintable(missing));
        guarded([&] {
            m_pulse.start();
            m_server.setNodeAddress(QString::fromLatin1(kOwnNetworkNodeAddress));
            m_server.start();
            m_facility = makeLiveKitVoiceFacility();
        });
    }

    // UDP is dropped both ways: the engine falls back to ICE over the media server's TCP
    // port, and the sound flows both ways as on an open network.
    void udpBlockedVoiceGoesOverTcp()
    {
        guarded([&] {
            setFirewall(NetworkBlock::Udp, m_server.mediaTcpPort(), m_dir.path());
            const QString room = newRoom();
            auto bot = botIn(room, 880);
            auto client = m_facility->createRoomClient();
            QElapsedTimer joining;
            joining.start();
            await(client->connect(m_server.url(), m_server.token(room, QStringLiteral("alice"))));
            qInfo("joined with UDP blocked in %lld ms", joining.elapsed());
            await(client->setMicrophoneEnabled(true));
            m_pulse.playTone(QString::fromLatin1(PulseAudioDaemon::kFeedA), 440);
            TWC_VERIFY_HEARD(*bot, QStringLiteral("alice"), 440, kTimeout);
            QTRY_VERIFY_WITH_TIMEOUT(near(m_pulse.listen(QString::fromLatin1(PulseAudioDaemon::kOutA), 0.5).first, 880),
                                     kTimeout);
            // UDP was tried and dropped; the media went through the TCP port.
            QVERIFY(firewallPackets(QStringLiteral("udp_dropped")) > 0);
            QVERIFY(firewallPackets(QStringLiteral("media_tcp")) > 0);
            m_pulse.stopTone(QString::fromLatin1(PulseAudioDaemon::kFeedA));
            await(client->disconnect());
        });
    }

    // Nothing but the signalling gets through: the engine's tries all time out, and the
    // failure is the network's, which the voice card tells in words a player can act on.
    void noSoundPathIsToldAsTheNetwork()
    {
        guarded([&] {
            setFirewall(NetworkBlock::UdpAndMediaTcp, m_server.mediaTcpPort(), m_dir.path());
            const QString room = newRoom();
            auto client = m_facility->createRoomClient();
            QElapsedTimer joining;
            joining.start();
            QString blocked;
            try {
                await(client->connect(m_server.url(), m_server.token(room, QStringLiteral("alice"))), 180000);
            } catch (const NetworkBlocked &e) {
                blocked = e.description();
            }
            qInfo("with every sound path blocked the join failed after %lld ms: %s", joining.elapsed(), qPrintable(blocked));
            QVERIFY2(!blocked.isEmpty(), "the join did not fail as a blocked network");
            QVERIFY(!client->hasLocalParticipant());
            QVERIFY(firewallPackets(QStringLiteral("udp_dropped")) > 0);
        });
    }

    // The player's UDP dropped in the middle of a call: the path the call used dies without
    // a word. The room client notices that nothing comes in any more, shows the
    // reconnection and has the engine reconnect at once, over the TCP port: the player's
    // voice reaches the bot again in the same room, without leaving it.
    void udpBlockedInACallComesBack()
    {
        guarded([&] {
            setFirewall(NetworkBlock::Nothing, m_server.mediaTcpPort(), m_dir.path());
            const QString room = newRoom();
            auto bot = botIn(room, 880);
            auto client = m_facility->createRoomClient();
            await(client->connect(m_server.url(), m_server.token(room, QStringLiteral("alice"))));
            await(client->setMicrophoneEnabled(true));
            const QString feed = QString::fromLatin1(PulseAudioDaemon::kFeedA);
            m_pulse.playTone(feed, 440);
            TWC_VERIFY_HEARD(*bot, QStringLiteral("alice"), 440, kTimeout);
            ConsoleLines console;
            Trace trace(*client);
            // The player's network only: the bot keeps its own path, so what it hears tells
            // the player's way back.
            const QList<quint16> botPorts = udpPortsOf(bot->processId());
            QVERIFY(!botPorts.isEmpty());
            setFirewall(NetworkBlock::Udp, m_server.mediaTcpPort(), m_dir.path(), botPorts);
            const qint64 blockedAt = QDateTime::currentMSecsSinceEpoch();
            // The bot stops hearing the player first, then hears them again.
            qint64 silentAt = -1;
            QElapsedTimer waiting;
            waiting.start();
            while (silentAt < 0 && waiting.elapsed() < kTimeout) {
                QTest::qWait(100);
                if (bot->heard(QStringLiteral("alice"), 0.3).second < 0.01)
                    silentAt = QDateTime::currentMSecsSinceEpoch();
            }
            QVERIFY2(silentAt >= 0, "the bot went on hearing the player through a blocked network");
            QTRY_VERIFY_WITH_TIMEOUT(!console.matching(kStallLine).isEmpty(), kTimeout);
            QVERIFY(trace.reconnecting);
            runFor(1200); // what the bot heard before the silence is out of its last second
            TWC_VERIFY_HEARD(*bot, QStringLiteral("alice"), 440, 60000);
            qInfo("the bot heard the player again %lld ms after the block",
                  bot->firstAudioAfter(QStringLiteral("alice"), silentAt + 300, 0.02) - blockedAt);
            QVERIFY2(!trace.lost, "the room was left instead of reconnected");
            QVERIFY(client->hasLocalParticipant());
            QTRY_VERIFY_WITH_TIMEOUT(!client->reconnecting(), kTimeout);
            QVERIFY(firewallPackets(QStringLiteral("media_tcp")) > 0);
            m_pulse.stopTone(feed);
            await(client->disconnect());
            setFirewall(NetworkBlock::Nothing, m_server.mediaTcpPort(), m_dir.path());
        });
    }

    // A call where nothing is said: the watch of the media path must not take the silence
    // for a dead path.
    void idleCallStaysJoined_data()
    {
        QTest::addColumn<bool>("published");
        // The player alone with a bot that publishes nothing, and the microphone never on.
        QTest::newRow("nothing published") << false;
        // Both microphones published and muted, as between two presses of the talk key.
        QTest::newRow("published and muted") << true;
    }

    void idleCallStaysJoined()
    {
        QFETCH(bool, published);
        guarded([&] {
            setFirewall(NetworkBlock::Nothing, m_server.mediaTcpPort(), m_dir.path());
            const QString room = newRoom();
            BotParticipant bot;
            bot.start();
            bot.join(m_server.url(), m_server.token(room, QStringLiteral("bot")));
            if (published) {
                bot.publishTone(880, 0.0);
                bot.mute(true);
            }
            auto client = m_facility->createRoomClient();
            await(client->connect(m_server.url(), m_server.token(room, QStringLiteral("alice"))));
            if (published) {
                await(client->setMicrophoneEnabled(true));
                await(client->setMicrophoneEnabled(false));
            }
            ConsoleLines console;
            Trace trace(*client);
            runFor(30000);
            QVERIFY2(console.matching(kStallLine).isEmpty(), qPrintable(console.matching(kStallLine).join(u'\n')));
            QVERIFY(!trace.reconnecting);
            QVERIFY(!trace.lost);
            QVERIFY(client->hasLocalParticipant());
            QVERIFY(bot.sees(QStringLiteral("alice")));
            await(client->disconnect());
        });
    }

    void cleanupTestCase()
    {
        m_facility.reset();
        m_server.stop();
        m_pulse.stop();
    }
};

int main(int argc, char **argv)
{
    // Before any thread exists, so that every thread and child lives in the namespace.
    g_namespaceProblem = enterOwnNetwork();
    QCoreApplication app(argc, argv);
    TestBlockedNetwork test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_blocked_network.moc"
