// Voice through a network that blocks UDP, as schools, companies and some homes do: the
// real engine, livekit-server and a bot on LiveKit's SDK, all inside a network namespace
// of this test's own (support/voice/own_network.h), where nftables drops what a firewall
// would.

#include "state/failure.h"
#include "state/platform.h"
#include "support/voice/own_network.h"
#include "support/voice/voice_stack.h"
#include "voice/engine/livekit_voice_facility.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <memory>

using namespace twc;
using namespace twc::test::voice;

namespace {

constexpr int kTimeout = 30000;

// Why the namespace could not be made; empty once it is ready.
QString g_namespaceProblem;

bool near(double frequency, double expected)
{
    return std::abs(frequency - expected) <= 15;
}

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
