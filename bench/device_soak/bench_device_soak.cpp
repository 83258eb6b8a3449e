// Device soak: an hour of headset plugging compressed. The page state is in a call on a
// real livekit-server with a headset's output and microphone chosen; the headset is pulled
// and plugged again N times (PulseAudio modules unloaded and loaded). Prints, per cycle,
// how long the lists took to follow, the change notifications received, memory and
// descriptors after a warm-up and at the end, and whether the call still runs.
//
//   bench_device_soak [--cycles N]   (default 200)

#include "process_figures.h"
#include "support/page_fixture.h"
#include "support/page_state_access.h"
#include "support/voice/voice_stack.h"
#include "voice/device_monitor.h"
#include "voice/engine/livekit_voice_facility.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace twc;
using namespace twc::test;
using twc::bench::openDescriptors;
using twc::bench::residentKiB;
using namespace twc::test::voice;

namespace {

// Waits, serving events, until the condition holds; the milliseconds taken, or -1.
qint64 waitUntil(const std::function<bool()> &condition, int limitMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > limitMs)
            return -1;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return clock.elapsed();
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    int cycles = 200;
    const QStringList args = app.arguments();
    if (const qsizetype at = args.indexOf(QStringLiteral("--cycles")); at >= 0 && at + 1 < args.size())
        cycles = args.at(at + 1).toInt();
    if (const QString missing = missingVoiceTools(); !missing.isEmpty()) {
        std::fprintf(stderr, "device soak: %s\n", qPrintable(missing));
        return 2;
    }

    PulseAudioDaemon pulse;
    LiveKitServer server;
    try {
        pulse.start();
        server.start();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "device soak: %s\n", e.what());
        return 2;
    }
    HttpsTestServer backend;
    std::shared_ptr<VoiceFacility> voice = makeLiveKitVoiceFacility();
    auto page = std::make_unique<PageFixture>(backend.baseUrl(), voice);
    LauncherHomePageState &s = *page->state;
    QCoro::waitFor(s.audioDevices()->loadAudioDevices());

    const auto load = [&](const QString &args) {
        return pulse.pactl(QStringList{QStringLiteral("load-module")} + args.split(QLatin1Char(' '))).trimmed();
    };
    const QString sinkArgs = QStringLiteral("module-null-sink sink_name=soak_out sink_properties=device.description=Casque");
    const QString micArgs = QStringLiteral("module-remap-source master=twc_feed_b.monitor source_name=soak_mic "
                                           "source_properties=device.description=MicroCasque");
    QString sink = load(sinkArgs), mic = load(micArgs);
    const auto present = [&] {
        return AudioDevices::findDeviceById(s.audioDevices()->inputDevices(), QStringLiteral("soak_mic"))
               && AudioDevices::findDeviceById(s.audioDevices()->outputDevices(), QStringLiteral("soak_out"));
    };
    if (waitUntil(present, 5000) < 0) {
        std::fprintf(stderr, "device soak: the headset was not listed\n");
        return 1;
    }
    QCoro::waitFor(s.audioDevices()->onInputDeviceChosen(QStringLiteral("soak_mic")));
    QCoro::waitFor(s.audioDevices()->onOutputDeviceChosen(QStringLiteral("soak_out")));

    BotParticipant bot;
    bot.start();
    bot.join(server.url(), server.token(QStringLiteral("soak"), QStringLiteral("bot")));
    bot.publishTone(880);
    std::shared_ptr<VoiceRoomClient> client = voice->createRoomClient();
    await(client->connect(server.url(), server.token(QStringLiteral("soak"), QStringLiteral("alice"))));
    await(client->setMicrophoneEnabled(true));
    PageStateTestAccess::joinWith(s, client, QStringLiteral("soak"));
    QCoro::waitFor(s.audioDevices()->applySelectedAudioDevices());

    auto *monitor = dynamic_cast<DeviceMonitor *>(voice->deviceWatch());
    std::vector<qint64> gone, back;
    qint64 rssStart = 0;
    int fdsStart = 0;
    quint64 notificationsStart = 0;
    const int warmUp = std::min(10, cycles / 10);
    int failures = 0;
    QElapsedTimer total;
    total.start();
    for (int i = 0; i < cycles; ++i) {
        if (i == warmUp) {
            rssStart = residentKiB();
            fdsStart = openDescriptors();
            notificationsStart = monitor ? monitor->notifications() : 0;
            total.restart();
        }
        pulse.pactl({QStringLiteral("unload-module"), mic});
        pulse.pactl({QStringLiteral("unload-module"), sink});
        const qint64 off = waitUntil([&] { return !AudioDevices::findDeviceById(s.audioDevices()->inputDevices(), QStringLiteral("soak_mic"))
                                                  && !AudioDevices::findDeviceById(s.audioDevices()->outputDevices(), QStringLiteral("soak_out")); },
                                     5000);
        sink = load(sinkArgs);
        mic = load(micArgs);
        const qint64 on = waitUntil(present, 5000);
        // Let the call settle back on the headset before the next pull.
        waitUntil([&] { return s.voice()->voiceStatus().endsWith(QStringLiteral("rebranchée.")) || s.voice()->voiceStatus().endsWith(QStringLiteral("rebranché.")); }, 2000);
        if (off < 0 || on < 0)
            ++failures;
        else if (i >= warmUp) {
            gone.push_back(off);
            back.push_back(on);
        }
    }
    QTest::qWait(1000);
    const qint64 rssEnd = residentKiB();
    const int fdsEnd = openDescriptors();
    const auto stats = [](std::vector<qint64> v) {
        if (v.empty())
            return std::make_pair(0.0, qint64(0));
        std::sort(v.begin(), v.end());
        return std::make_pair(double(v[v.size() / 2]), v.back());
    };
    const auto [goneMedian, goneMax] = stats(gone);
    const auto [backMedian, backMax] = stats(back);
    const int measured = cycles - warmUp;
    std::printf("device soak: %d plug/unplug cycles of a headset (output and microphone) during a call, "
                "%d more to warm up, %.1f s\n", measured, warmUp, total.elapsed() / 1000.0);
    std::printf("lists without the headset:   median %.0f ms, worst %lld ms (aim: within 2000 ms)\n", goneMedian, goneMax);
    std::printf("lists with it again:         median %.0f ms, worst %lld ms (aim: within 2000 ms)\n", backMedian, backMax);
    std::printf("cycles not followed in 5 s:  %d\n", failures);
    std::printf("system notifications:        %llu (%.1f per cycle; no polling)\n",
                (unsigned long long)(monitor ? monitor->notifications() - notificationsStart : 0),
                measured > 0 && monitor ? double(monitor->notifications() - notificationsStart) / measured : 0.0);
    std::printf("memory (RSS):                %lld KiB after the warm-up, %lld KiB at end, growth %lld KiB (aim: under 5 MB)\n",
                rssStart, rssEnd, rssEnd - rssStart);
    std::printf("open descriptors:            %d after the warm-up, %d at end (aim: no growth)\n", fdsStart, fdsEnd);
    std::printf("call still on the headset:   %s (%s)\n",
                s.voice()->voiceStatus() == QStringLiteral("Sortie Casque rebranchée.") || s.voice()->voiceStatus() == QStringLiteral("Micro MicroCasque rebranché.") ? "yes" : "no",
                qPrintable(s.voice()->voiceStatus()));
    await(client->disconnect());
    page.reset();
    return failures == 0 ? 0 : 1;
}
