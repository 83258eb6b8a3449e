// Voice through a network that blocks UDP, as schools, companies and some homes do: the
// real engine, livekit-server and a bot on LiveKit's SDK, all inside a network namespace
// of this test's own, where nftables drops what a firewall would. The namespace holds a
// loopback and one veth pair whose ends both stay inside it: no packet leaves.

#include "state/failure.h"
#include "state/platform.h"
#include "support/voice/voice_stack.h"
#include "voice/engine/livekit_voice_facility.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sched.h>

using namespace twc;
using namespace twc::test::voice;

namespace {

constexpr int kTimeout = 30000;
// The media server's address in the namespace: the engine offers no loopback candidates.
const char *const kNodeAddress = "10.99.0.1";

// Why the namespace could not be made; empty once it is ready.
QString g_namespaceProblem;

QString systemTool(const QString &name);

void enterOwnNetwork()
{
    if (::unshare(CLONE_NEWNET) != 0) {
        g_namespaceProblem = QStringLiteral("a network namespace of its own needs root (unshare: %1)")
                                 .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    const QString ip = systemTool(QStringLiteral("ip"));
    const QString setUp = QStringLiteral("%2 link set lo up && %2 link add twc0 type veth peer name twc1 && "
                                         "%2 link set twc1 up && %2 addr add %1/24 dev twc0 && %2 link set twc0 up")
                              .arg(QLatin1String(kNodeAddress), ip);
    if (std::system(setUp.toLocal8Bit().constData()) != 0)
        g_namespaceProblem = QStringLiteral("the namespace's interfaces could not be set up (iproute2, veth)");
}

bool near(double frequency, double expected)
{
    return std::abs(frequency - expected) <= 15;
}

QString systemTool(const QString &name)
{
    const QString found = QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    return found.isEmpty() ? name : found;
}

// Firewall rules for the namespace's outgoing packets (every packet between two of its
// processes passes there once). The counters tell what was tried.
enum class Block { Udp, UdpAndMediaTcp };

void firewall(Block block, quint16 mediaTcpPort, const QString &folder)
{
    QString rules = QStringLiteral("flush ruleset\n"
                                   "table inet twc {\n"
                                   "  counter udp_dropped {}\n"
                                   "  counter media_tcp {}\n"
                                   "  chain out {\n"
                                   "    type filter hook output priority 0; policy accept;\n"
                                   "    meta l4proto udp counter name \"udp_dropped\" drop\n");
    if (block == Block::UdpAndMediaTcp)
        rules += QStringLiteral("    tcp dport %1 drop\n    tcp sport %1 drop\n").arg(mediaTcpPort);
    rules += QStringLiteral("    tcp dport %1 counter name \"media_tcp\"\n  }\n}\n").arg(mediaTcpPort);
    const QString path = folder + QStringLiteral("/rules.nft");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(rules.toUtf8()) < 0)
        throw std::runtime_error("cannot write the firewall rules");
    file.close();
    runTool(systemTool(QStringLiteral("nft")), {QStringLiteral("-f"), path});
}

qint64 packetsCounted(const QString &counter)
{
    const QString listed = runTool(systemTool(QStringLiteral("nft")),
                                   {QStringLiteral("list"), QStringLiteral("counter"), QStringLiteral("inet"),
                                    QStringLiteral("twc"), counter});
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("packets (\\d+)")).match(listed);
    if (!m.hasMatch())
        throw std::runtime_error(("no counter " + counter + " in: " + listed).toStdString());
    return m.captured(1).toLongLong();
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
            m_server.setNodeAddress(QString::fromLatin1(kNodeAddress));
            m_server.start();
            m_facility = makeLiveKitVoiceFacility();
        });
    }

    // UDP is dropped both ways: the engine falls back to ICE over the media server's TCP
    // port, and the sound flows both ways as on an open network.
    void udpBlockedVoiceGoesOverTcp()
    {
        guarded([&] {
            firewall(Block::Udp, m_server.mediaTcpPort(), m_dir.path());
            const QString room = newRoom();
            auto bot = botIn(room, 880);
            auto client = m_facility->createRoomClient();
            QElapsedTimer joining;
            joining.start();
            await(client->connect(m_server.url(), m_server.token(room, QStringLiteral("alice"))));
            qInfo("joined with UDP blocked in %lld ms", joining.elapsed());
            await(client->setMicrophoneEnabled(true));
            m_pulse.playTone(QString::fromLatin1(PulseAudioDaemon::kFeedA), 440);
            QTRY_VERIFY_WITH_TIMEOUT(near(bot->heard(QStringLiteral("alice")).first, 440), kTimeout);
            QTRY_VERIFY_WITH_TIMEOUT(near(m_pulse.listen(QString::fromLatin1(PulseAudioDaemon::kOutA), 0.5).first, 880),
                                     kTimeout);
            // UDP was tried and dropped; the media went through the TCP port.
            QVERIFY(packetsCounted(QStringLiteral("udp_dropped")) > 0);
            QVERIFY(packetsCounted(QStringLiteral("media_tcp")) > 0);
            m_pulse.stopTone(QString::fromLatin1(PulseAudioDaemon::kFeedA));
            await(client->disconnect());
        });
    }

    // Nothing but the signalling gets through: the engine's tries all time out, and the
    // failure is the network's, which the voice card tells in words a player can act on.
    void noSoundPathIsToldAsTheNetwork()
    {
        guarded([&] {
            firewall(Block::UdpAndMediaTcp, m_server.mediaTcpPort(), m_dir.path());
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
            QVERIFY(packetsCounted(QStringLiteral("udp_dropped")) > 0);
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
    enterOwnNetwork();
    QCoreApplication app(argc, argv);
    TestBlockedNetwork test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_blocked_network.moc"
