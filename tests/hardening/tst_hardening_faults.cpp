// Network faults against the real HTTPS test server, driven through the page state: each
// ends in its status text, and the event loop keeps running meanwhile. A 10 ms timer
// measures it: the longest stall (wall clock) is printed, and the longest stretch of the
// loop's own work (its thread's processor time between two ticks) is held under 100 ms
// (1 s in a sanitizer build, where allocating, copying and freeing 50 MB varies from 80 to
// 250 ms; reading that body on the loop's thread takes 15 s even in the plain build); the
// wall clock also counts waiting for a processor on a busy machine.

#include "support/page_fixture.h"
#include "stall_watch.h"
#include "voice/engine/livekit_voice_facility.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QTest>

using namespace twc;
using namespace twc::test;

namespace {

const QString kToken = QStringLiteral("jeton-évènement 7!");
#if defined(__SANITIZE_ADDRESS__)
constexpr qint64 kBusyBoundMs = 1000;
#else
constexpr qint64 kBusyBoundMs = 100;
#endif

struct Watched {
    qint64 stallMs = 0;
    qint64 busyMs = 0;
};

enum class Trust { TestCa, SystemOnly };

QByteArray largeBody(qsizetype padding)
{
    return QByteArray("{\"ok\":false,\"pad\":\"") + QByteArray(padding, 'x') + QByteArray("\",\"error\":\"trop gros\"}");
}

} // namespace

Q_DECLARE_METATYPE(twc::test::ScriptedReply)
Q_DECLARE_METATYPE(Trust)

class HardeningFaultsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<HttpsTestServer> m_backend;
    std::shared_ptr<VoiceFacility> m_voice;
    // Pages whose requests may still be under way when their test function ends.
    std::vector<std::unique_ptr<PageFixture>> m_pages;

    PageFixture &newPage(const QString &url, Trust trust = Trust::TestCa)
    {
        m_pages.push_back(std::make_unique<PageFixture>(
            url, m_voice, trust == Trust::TestCa ? HttpsTestServer::caFile() : QString()));
        m_pages.back()->signIn(kToken, QStringLiteral("alice"));
        return *m_pages.back();
    }

    template <typename Operation>
    Watched runWatched(Operation operation)
    {
        StallWatch watch;
        watch.start();
        QCoro::waitFor(operation());
        QCoreApplication::processEvents();
        watch.stop();
        return {watch.longestStallMs(), watch.longestBusyMs()};
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_backend = std::make_unique<HttpsTestServer>();
        m_voice = makeLiveKitVoiceFacility();
    }
    void cleanup() { m_backend->clear(); }
    void cleanupTestCase()
    {
        // The server goes first: requests still waiting on it end, and their pages settle.
        m_backend.reset();
        QTest::qWait(200);
        m_pages.clear();
    }

    void faultsEndInTheirTexts_data()
    {
        QTest::addColumn<ScriptedReply>("reply");
        QTest::addColumn<Trust>("trust");
        QTest::addColumn<bool>("refusedPort");
        QTest::addColumn<QString>("prepareText"); // what statusMessage starts with
        QTest::addColumn<QString>("presenceText"); // what voiceStatus starts with

        const QString network = QStringLiteral("Erreur réseau/API : ");
        const QString connection = QStringLiteral("Réseau instable : 1 échec(s).");
        const QString other = QStringLiteral("Erreur suivi room voix (1 échec(s)) : ");

        ScriptedReply reset = ScriptedReply::json("{\"ok\":true,\"event\":{},\"user\":{},\"luanti\":{},\"voice\":{}}");
        reset.truncateAt = 12;
        reset.reset = true;
        QTest::newRow("connection reset mid-body") << reset << Trust::TestCa << false << network << connection;
        QTest::newRow("connection refused") << ScriptedReply::json("{}") << Trust::TestCa << true << network << connection;
        QTest::newRow("certificate not trusted")
            << ScriptedReply::json("{\"ok\":true}") << Trust::SystemOnly << false << network << other;
        QTest::newRow("invalid UTF-8 body")
            << ScriptedReply::json("{\"ok\":true,\"room\":\"\xc3\x28\"}") << Trust::TestCa << false << network << other;
        ScriptedReply html = ScriptedReply::json("<html><body><h1>502 Bad Gateway</h1></body></html>", 502);
        html.contentType = "text/html";
        QTest::newRow("HTML error page") << html << Trust::TestCa << false << network << other;
        QTest::newRow("redirect loop")
            << ScriptedReply::redirect("/loop") << Trust::TestCa << false << network << other;
        QTest::newRow("50 MB JSON body") << ScriptedReply::json(largeBody(50 * 1024 * 1024)) << Trust::TestCa << false
                                         << QStringLiteral("Erreur bootstrap : trop gros")
                                         << QStringLiteral("Présence voix non confirmée (1 échec(s)).");
    }

    void faultsEndInTheirTexts()
    {
        QFETCH(ScriptedReply, reply);
        QFETCH(Trust, trust);
        QFETCH(bool, refusedPort);
        QFETCH(QString, prepareText);
        QFETCH(QString, presenceText);

        for (const QByteArray path : {QByteArray("/api/launcher_bootstrap.php"), QByteArray("/api/voice_presence_status.php"),
                                      QByteArray("/loop")})
            m_backend->script(path, reply);
        const QString url = refusedPort ? QStringLiteral("https://127.0.0.1:%1").arg(twc::test::refusedPort()) : m_backend->baseUrl();
        PageFixture &page = newPage(url, trust);

        const Watched prepare = runWatched([&] { return page.state->session()->prepareConnection(); });
        QVERIFY2(page.state->statusMessage().startsWith(prepareText), qPrintable(page.state->statusMessage().left(300)));
        QVERIFY2(page.state->statusMessage().size() > prepareText.size() || prepareText.endsWith(u"gros"),
                 "a failure without its description");

        const Watched presence = runWatched([&] { return page.state->voice()->syncVoiceRoomWithLuanti(); });
        QVERIFY2(page.state->voice()->voiceStatus().startsWith(presenceText), qPrintable(page.state->voice()->voiceStatus().left(300)));
        QCOMPARE(page.state->voice()->presenceFailures(), 1);

        qInfo("longest event-loop stall (own work): preparation %lld ms (%lld ms), presence check %lld ms (%lld ms)",
              prepare.stallMs, prepare.busyMs, presence.stallMs, presence.busyMs);
        QVERIFY2(prepare.busyMs < kBusyBoundMs, qPrintable(QStringLiteral("busy %1 ms").arg(prepare.busyMs)));
        QVERIFY2(presence.busyMs < kBusyBoundMs, qPrintable(QStringLiteral("busy %1 ms").arg(presence.busyMs)));
    }

    // A presence request that gets no answer ends as a time-out after its 8 seconds, and
    // its connection closes then: a backend that never answers must not pile up one
    // connection per check.
    void silentPresenceTimesOutAndIsCancelled()
    {
        ScriptedReply silent = ScriptedReply::json("{\"ok\":true,\"present\":false}");
        silent.delayMs = 120000;
        m_backend->script("/api/voice_presence_status.php", silent);
        PageFixture &page = newPage(m_backend->baseUrl());

        QElapsedTimer clock;
        clock.start();
        const Watched watched = runWatched([&] { return page.state->voice()->syncVoiceRoomWithLuanti(); });
        const qint64 waited = clock.elapsed();
        QCOMPARE(page.state->voice()->voiceStatus(), QStringLiteral("Réseau lent : présence non vérifiée (1 échec(s))."));
        QCOMPARE(page.state->statusMessage(),
                 QStringLiteral("Timeout réseau sur voice_presence_status.php. La connexion LiveKit existante n’est pas coupée."));
        qInfo("time-out after %lld ms, longest stall %lld ms (own work %lld ms)", waited, watched.stallMs, watched.busyMs);
        QVERIFY2(waited >= 8000, "the limit ended early");
        QVERIFY(watched.busyMs < kBusyBoundMs);

        const auto requests = m_backend->requests();
        QCOMPARE(requests.size(), 1);
        auto closed = [&, connection = requests[0].connection] {
            for (const RecordedConnection &c : m_backend->connections())
                if (c.id == connection)
                    return c.closed;
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(closed(), 2000);
        QCOMPARE(page.state->voice()->presenceFailures(), 1);
    }

    // The bootstrap has no limit: it waits as long as the connection lasts, and the
    // launcher stays usable meanwhile (a presence check runs and completes).
    void silentBootstrapWaitsWhileTheLoopRuns()
    {
        ScriptedReply silent = ScriptedReply::json("{\"ok\":true}");
        silent.delayMs = 60000;
        m_backend->script("/api/launcher_bootstrap.php", silent);
        m_backend->script("/api/voice_presence_status.php", ScriptedReply::json("{\"ok\":true,\"present\":false}"));
        PageFixture &page = newPage(m_backend->baseUrl());

        const QString eventNameBefore = page.state->session()->eventName();
        StallWatch watch;
        watch.start();
        page.state->session()->pressPrepareConnection();
        QTest::qWait(500);
        QCOMPARE(page.state->statusMessage(), QStringLiteral("Contact du serveur Tarnwick..."));
        QCoro::waitFor(page.state->voice()->syncVoiceRoomWithLuanti());
        QCOMPARE(page.state->voice()->voiceStatus(), QStringLiteral("Présence absente."));
        QTest::qWait(9000); // past the presence limit: the bootstrap has none
        watch.stop();
        QVERIFY(page.state->statusMessage().startsWith(QStringLiteral("Dernière réponse présence : ")));
        QCOMPARE(page.state->session()->eventName(), eventNameBefore); // nothing applied
        qInfo("longest stall while the bootstrap hangs: %lld ms (own work %lld ms) over %lld ticks",
              watch.longestStallMs(), watch.longestBusyMs(), watch.ticks());
        QVERIFY(watch.longestBusyMs() < kBusyBoundMs);
        QCOMPARE(m_backend->requests().size(), 2);
    }
};

QTEST_MAIN(HardeningFaultsTest)
#include "tst_hardening_faults.moc"
