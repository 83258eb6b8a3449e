// The launcher's voice on a media cluster: the event stack with two livekit-server nodes
// sharing a Redis, its rooms spread over them. The page state, with the real engine and
// PulseAudio devices, joins a room on each node in turn with the dev backend's own token
// replies (presence is scripted: no game client here), and a bot in each room hears its
// microphone. The stack then stops everything it started.

#include "support/page_fixture.h"
#include "support/voice/event_stack.h"
#include "support/voice/voice_stack.h"
#include "voice/engine/livekit_voice_facility.h"

#include <QCoro/QCoroTask>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QSet>
#include <QStandardPaths>
#include <QTest>

#include <csignal>

using namespace twc;
using namespace twc::test;
using namespace twc::test::voice;

namespace {
bool alive(qint64 pid)
{
    if (::kill(pid_t(pid), 0) != 0)
        return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    // A zombie has ended; only its parent has not collected it yet.
    return !text.mid(text.lastIndexOf(')')).startsWith(") Z");
}
} // namespace

class ClusterVoiceTest : public QObject {
    Q_OBJECT

    PulseAudioDaemon m_pulse;
    std::unique_ptr<EventStack> m_stack;
    std::unique_ptr<HttpsTestServer> m_backend;

private Q_SLOTS:
    void initTestCase()
    {
        const QString missing = missingVoiceTools();
        if (!missing.isEmpty())
            QFAIL(qPrintable(missing));
        if (QStandardPaths::findExecutable(QStringLiteral("redis-server")).isEmpty())
            QFAIL("redis-server is missing: run scripts/install-deps.sh");
        m_pulse.start(); // before the engine opens audio
        m_stack = std::make_unique<EventStack>(EventStack::Options{2, 0});
        guarded([&] { m_stack->start(); });
        m_backend = std::make_unique<HttpsTestServer>();
    }

    void cleanupTestCase()
    {
        m_stack.reset();
    }

    void launcherJoinsARoomOnEachNodeAndIsHeard()
    {
        QVERIFY(m_stack->running());
        const QStringList rooms = m_stack->rooms();
        QVERIFY2(rooms.size() >= 2, qPrintable(rooms.join(u',')));
        // Two neighbouring rooms, and the summary names the node of each.
        const QString first = rooms.at(0), second = rooms.at(1);
        QCOMPARE(m_stack->nodeOf(first), 1);
        QCOMPARE(m_stack->nodeOf(second), 2);
        const QString summary = m_stack->output();
        QVERIFY2(summary.contains(QStringLiteral("salles : %1").arg(first)), qPrintable(summary));

        PageFixture page(m_backend->baseUrl(), makeLiveKitVoiceFacility());
        page.signIn(m_stack->info().value(QStringLiteral("token")).toString(), m_stack->playerName());
        QCoro::waitFor(page.state->voice()->onAutoConnectVoiceChanged(false));
        LauncherHomePageState &s = *page.state;
        m_pulse.playTone(QString::fromLatin1(PulseAudioDaemon::kFeedA), 440);
        const auto stopTone = qScopeGuard([this] { m_pulse.stopTone(QString::fromLatin1(PulseAudioDaemon::kFeedA)); });

        QSet<QString> urlsUsed;
        for (const QString &room : {first, second, first}) {
            auto bot = std::make_unique<BotParticipant>();
            guarded([&] {
                bot->start();
                bot->join(m_stack->nodeUrls().at(m_stack->nodeOf(room) - 1), m_stack->botToken(room, QStringLiteral("bot-") + room));
            });
            const QByteArray reply = m_stack->tokenReply(room);
            urlsUsed << QJsonDocument::fromJson(reply).object().value(QStringLiteral("url")).toString();
            m_backend->script("/api/voice_presence_status.php", ScriptedReply::json(presenceJson(true, room)));
            m_backend->script("/api/livekit_token.php", ScriptedReply::json(reply));
            QCoro::waitFor(s.voice()->syncVoiceRoomWithLuanti());
            QCOMPARE(s.voice()->voiceStatus(), QStringLiteral("Voix connectée dans %1.").arg(room));
            QTRY_VERIFY_WITH_TIMEOUT(bot->sees(m_stack->playerName()), 15000);
            TWC_VERIFY_HEARD(*bot, m_stack->playerName(), 440, 20000);
        }
        // The backend handed out both nodes; whichever signalled, the room's own node carried it.
        const QStringList nodes = m_stack->nodeUrls();
        QCOMPARE(urlsUsed, QSet<QString>(nodes.begin(), nodes.end()));
        QCoro::waitFor(s.voice()->disconnectVoice());
        QVERIFY(!s.voice()->voiceConnected());
    }

    void stackStopsEverythingItStarted()
    {
        const QList<qint64> pids = m_stack->serverPids();
        QCOMPARE(pids.size(), 5); // game, backend, Redis, two nodes
        for (qint64 pid : pids)
            QVERIFY2(alive(pid), qPrintable(QString::number(pid)));
        QCOMPARE(m_stack->stop(), 0);
        for (qint64 pid : pids)
            QVERIFY2(!alive(pid), qPrintable(QString::number(pid)));
    }
};

QTEST_MAIN(ClusterVoiceTest)
#include "tst_cluster_voice.moc"
