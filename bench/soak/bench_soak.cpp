// Soak: the launcher's page state, voice joined on a real livekit-server, polls a backend
// that answers, times out, resets and fails in turn, for minutes. Prints the checks made,
// the peak of presence requests in flight, memory and descriptors at start and end, and
// the longest event-loop stall.
//
//   bench_soak [--minutes N]   (default 10)

#include "process_figures.h"
#include "support/page_fixture.h"
#include "stall_watch.h"
#include "support/voice/voice_stack.h"
#include "voice/engine/livekit_voice_facility.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <map>

using namespace twc;
using namespace twc::test;
using twc::bench::openDescriptors;
using twc::bench::residentKiB;

namespace {

// Our TCP connections to the backend's port that are still open: one per request under way.
int connectionsTo(int port)
{
    QSet<QByteArray> ours;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &fd : fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)) {
        const QString target = QFile::symLinkTarget(fds.filePath(fd));
        if (target.contains(QStringLiteral("socket:[")))
            ours.insert(target.section(u'[', 1).chopped(1).toLatin1());
    }
    int count = 0;
    for (const char *table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QList<QByteArray> f = lines[i].simplified().split(' ');
            if (f.size() < 10)
                continue;
            const int remotePort = f[2].mid(f[2].lastIndexOf(':') + 1).toInt(nullptr, 16);
            const int state = f[3].toInt(nullptr, 16);
            if (remotePort == port && state == 1 /* established */ && ours.contains(f[9]))
                ++count;
        }
    }
    return count;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    double minutes = 10;
    const QStringList args = app.arguments();
    if (const qsizetype at = args.indexOf(QStringLiteral("--minutes")); at >= 0 && at + 1 < args.size())
        minutes = args[at + 1].toDouble();

    const QString missing = voice::missingVoiceTools();
    if (!missing.isEmpty()) {
        std::fprintf(stderr, "soak: %s\n", qPrintable(missing));
        return 2;
    }
    voice::PulseAudioDaemon pulse;
    voice::LiveKitServer media;
    HttpsTestServer backend;
    try {
        pulse.start();
        media.start();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "soak: %s\n", e.what());
        return 2;
    }

    const QByteArray presencePath = "/api/voice_presence_status.php";
    const QByteArray present = "{\"ok\":true,\"present\":true,\"room\":\"salle\",\"expected_room\":\"salle\",\"same_room\":true}";
    backend.script(presencePath, ScriptedReply::json(present));
    backend.script("/api/livekit_token.php",
                   ScriptedReply::json(QStringLiteral("{\"ok\":true,\"url\":\"%1\",\"token\":\"%2\",\"room\":\"salle\",\"identity\":\"alice\"}")
                                           .arg(media.url(), media.token(QStringLiteral("salle"), QStringLiteral("alice")))
                                           .toUtf8()));

    PageFixture page(backend.baseUrl(), makeLiveKitVoiceFacility());
    page.signIn(QStringLiteral("soak-token"), QStringLiteral("alice"));
    page.state->voice()->switchAutoConnectVoice(true);

    // Join and settle before the first figures.
    QElapsedTimer clock;
    clock.start();
    while (!page.state->voice()->voiceConnected() && clock.elapsed() < 60000)
        QTest::qWait(100);
    if (!page.state->voice()->voiceConnected()) {
        std::fprintf(stderr, "soak: voice did not join: %s\n", qPrintable(page.state->voice()->voiceStatus()));
        return 1;
    }
    QTest::qWait(5000);

    // The backend flaps every 6 seconds: answers, no answer (past the 8 s limit), resets,
    // errors with an HTML page, and so on.
    ScriptedReply silent = ScriptedReply::json(present);
    silent.delayMs = 8500;
    ScriptedReply reset = ScriptedReply::json(present);
    reset.truncateAt = 0;
    reset.reset = true;
    ScriptedReply html = ScriptedReply::json("<html>503</html>", 503);
    html.contentType = "text/html";
    const QList<ScriptedReply> phases{ScriptedReply::json(present), silent, reset, html};
    int phase = 0;
    QTimer flapper;
    QObject::connect(&flapper, &QTimer::timeout, [&] {
        phase = (phase + 1) % int(phases.size());
        backend.script(presencePath, phases[phase]);
    });

    const int requestsBefore = int(backend.requests().size());
    const qint64 rssStart = residentKiB();
    const int fdsStart = openDescriptors();
    // How many 100 ms samples saw each number of requests in flight.
    std::map<int, int> inFlightSamples;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] { ++inFlightSamples[connectionsTo(backend.port())]; });

    StallWatch watch;
    watch.start();
    flapper.start(6000);
    sampler.start(100);
    std::printf("soak: %.1f minutes, voice joined in %s\n", minutes, qPrintable(*page.state->voice()->currentVoiceRoom()));
    std::fflush(stdout);
    QTest::qWait(int(minutes * 60000));
    flapper.stop();
    backend.script(presencePath, ScriptedReply::json(present));
    QTest::qWait(10000); // the requests under way end
    sampler.stop();
    watch.stop();

    const qint64 rssEnd = residentKiB();
    const int fdsEnd = openDescriptors();
    const auto requests = backend.requests();
    const int checks = int(std::count_if(requests.begin() + requestsBefore, requests.end(),
                                         [&](const RecordedRequest &r) { return r.path == presencePath; }));
    std::printf("checks made:              %d\n", checks);
    std::printf("peak requests in flight:  %d (aim: at most 4)\n", inFlightSamples.empty() ? 0 : inFlightSamples.rbegin()->first);
    std::printf("samples (in flight: count):");
    for (const auto &[inFlight, samples] : inFlightSamples)
        std::printf(" %d: %d", inFlight, samples);
    std::printf("\n");
    std::printf("memory (RSS):             %lld KiB at start, %lld KiB at end, growth %lld KiB (aim: under 5 MB)\n",
                rssStart, rssEnd, rssEnd - rssStart);
    std::printf("open descriptors:         %d at start, %d at end (aim: no growth)\n", fdsStart, fdsEnd);
    std::printf("longest event-loop stall: %lld ms (aim: at most 100 ms), of which own work at most %lld ms\n",
                watch.longestStallMs(), watch.longestBusyMs());
    std::printf("voice still joined:       %s (%s)\n", page.state->voice()->voiceConnected() ? "yes" : "no",
                qPrintable(page.state->voice()->voiceStatus()));
    std::fflush(stdout);

    QCoro::waitFor(page.state->voice()->disconnectVoice());
    return 0;
}
