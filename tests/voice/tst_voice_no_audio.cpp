// A machine where the system's audio is missing (no sound server): voice must wait for it
// instead of joining and leaving the room in a loop, and must join once the audio is back.
// Real engine, real livekit-server, real HTTPS backend; the sound server is started only
// in the second half.

#include "support/page_fixture.h"
#include "support/voice/voice_stack.h"
#include "voice/engine/livekit_voice_facility.h"

#include <QEventLoop>
#include <QFile>
#include <QTest>
#include <QTimer>

#include <sys/resource.h>

using namespace twc;
using namespace twc::test;
using namespace twc::test::voice;

namespace {
const QString kLogin = QStringLiteral("alice");
const QString kLobby = QStringLiteral("event_1_lobby");

double processorSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A loop of joins costs a quarter of a core; an idle wait well under 2 %. The sanitizer
// build spends several times more on each presence check's TLS and JSON.
#if defined(__SANITIZE_ADDRESS__)
constexpr double kIdleShare = 0.10;
#else
constexpr double kIdleShare = 0.02;
#endif

int countRequests(HttpsTestServer &server, const QByteArray &path)
{
    const auto requests = server.requests();
    return int(std::count_if(requests.begin(), requests.end(), [&](const RecordedRequest &r) { return r.path == path; }));
}
} // namespace

class VoiceNoAudioTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<LiveKitServer> m_server;
    std::unique_ptr<HttpsTestServer> m_backend;

private Q_SLOTS:
    void initTestCase()
    {
        const QString missing = missingVoiceTools();
        if (!missing.isEmpty())
            QFAIL(qPrintable(missing));
        // No sound server, and none started on demand behind our back.
        QFile config(m_dir.filePath(QStringLiteral("client.conf")));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write("autospawn = no\n");
        config.close();
        qputenv("PULSE_CLIENTCONFIG", config.fileName().toLocal8Bit());
        qputenv("PULSE_SERVER", ("unix:" + m_dir.filePath(QStringLiteral("absent"))).toLocal8Bit());
        m_server = std::make_unique<LiveKitServer>();
        m_server->start();
        m_backend = std::make_unique<HttpsTestServer>();
    }

    void waitsForTheSystemsAudioThenJoins()
    {
        guarded([&] {
            PageFixture page(m_backend->baseUrl(), makeLiveKitVoiceFacility());
            page.signIn(QStringLiteral("evt-token"), kLogin);
            LauncherHomePageState &s = *page.state;
            m_backend->script("/api/voice_presence_status.php", ScriptedReply::json(presenceJson(true, kLobby)));
            m_backend->script("/api/livekit_token.php",
                              ScriptedReply::json(tokenJson(m_server->url(), m_server->token(kLobby, kLogin), kLobby, kLogin)));

            s.voice()->startVoicePresencePolling();
            QTRY_COMPARE_WITH_TIMEOUT(s.voice()->voiceStatus(), QStringLiteral("Audio du système indisponible : voix en attente."),
                                      15000);
            const double startCpu = processorSeconds();
            // Thirty presence ticks with the player present. A plain event loop, as the
            // application runs: QTest::qWait wakes every 10 ms and would be counted too.
            QEventLoop idle;
            QTimer::singleShot(60000, &idle, &QEventLoop::quit);
            idle.exec();
            const double cpuShare = (processorSeconds() - startCpu) / 60.0;
            qInfo("token requests: %d, presence checks: %d, processor: %.2f %%",
                  countRequests(*m_backend, "/api/livekit_token.php"),
                  countRequests(*m_backend, "/api/voice_presence_status.php"), cpuShare * 100);

            QCOMPARE(countRequests(*m_backend, "/api/livekit_token.php"), 1);
            QVERIFY(countRequests(*m_backend, "/api/voice_presence_status.php") >= 25);
            QVERIFY(m_server->participants(kLobby).isEmpty()); // never joined, not even for a moment
            QCOMPARE(s.voice()->voiceStatus(), QStringLiteral("Audio du système indisponible : voix en attente."));
            QVERIFY(!s.voice()->voiceConnected());
            QVERIFY(!s.voice()->voiceRoomPresent()); // so the microphone and leave controls stay off
            QVERIFY2(cpuShare < kIdleShare, qPrintable(QString::number(cpuShare * 100)));

            // The sound server comes; the user refreshes the devices; the next tick joins.
            PulseAudioDaemon pulse;
            pulse.start();
            s.audioDevices()->pressRefreshDevices();
            QTRY_VERIFY_WITH_TIMEOUT(!s.audioDevices()->inputDevices().isEmpty(), 20000);
            QTRY_VERIFY_WITH_TIMEOUT(s.voice()->voiceConnected(), 20000);
            QCOMPARE(s.voice()->voiceStatus(), QStringLiteral("Voix connectée dans event_1_lobby."));
            QTRY_VERIFY_WITH_TIMEOUT(!m_server->participants(kLobby).isEmpty(), 15000);
            voice::await(s.voice()->disconnectVoice());
        });
    }
};

QTEST_GUILESS_MAIN(VoiceNoAudioTest)
#include "tst_voice_no_audio.moc"
