// A player in a voice room through the shipped engine and the Windows sound path, driven
// by wine_voice.sh: checks the microphone's level, joins with the token given, publishes
// the microphone (the system's default input), stays, and leaves; halfway through it gives one participant a volume of
// their own. It prints what it sees, one line per fact, for the script to check.
//
//   twc_wine_voice_probe <url> <token> <seconds> [<identity> <volume>]
//   twc_wine_voice_probe keys <seconds>      prints the keys pressed and released meanwhile
//   twc_wine_voice_probe stall <count>       plays a 660 Hz tone through the room's mix, holds
//                                            up the output's thread <count> times (80 ms), and
//                                            prints what the output says of it

#include "state/debug_console.h"
#include "state/failure.h"
#include "voice/keys/global_keys.h"
#include "voice/engine/livekit_voice_facility.h"
#include "voice/remote_audio_output.h"
#include "voice/remote_mix.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include <objbase.h>

using namespace twc;

namespace {

void say(const QString &line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

QCoro::Task<> pause(int ms)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(std::chrono::milliseconds(ms));
    co_await timer;
}

// Prints the keys heard while another program has focus, for the given seconds.
QCoro::Task<int> listenToKeys(int seconds)
{
    const std::unique_ptr<hotkeys::GlobalKeys> keys = hotkeys::makeGlobalKeys();
    say(QStringLiteral("keys %1 %2").arg(keys->kind() == hotkeys::GlobalKeys::Kind::RawKeys ? "raw" : "none",
                                          keys->unavailableReason()));
    QObject::connect(keys.get(), &hotkeys::GlobalKeys::keyPressed, [](const QString &name) { say("pressed " + name); });
    QObject::connect(keys.get(), &hotkeys::GlobalKeys::keyReleased, [](const QString &name) { say("released " + name); });
    co_await pause(seconds * 1000);
    co_return 0;
}

// The room's mix on the default output, fed a tone every 10 ms as the engine feeds it,
// its output's thread held up count times; each line the output writes is printed.
QCoro::Task<int> stallTheOutput(int count)
{
    debug::setSink([](const QString &text) { say(QStringLiteral("console ") + text); });
    auto mix = std::make_shared<RemoteAudioMix>();
    std::atomic<bool> stall{false};
    mix->setListener([&stall](const qint16 *, int) {
        if (stall.exchange(false))
            std::this_thread::sleep_for(std::chrono::milliseconds(80));
    });
    const quint64 source = mix->addSource(QStringLiteral("bot"));
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        constexpr int n = RemoteAudioMix::kSampleRate / 100;
        std::vector<qint16> block(n);
        qint64 position = 0;
        auto next = std::chrono::steady_clock::now();
        while (!stop) {
            for (int i = 0; i < n; ++i, ++position)
                block[size_t(i)] = qint16(std::lround(0.3 * 32767 * std::sin(2 * M_PI * 660 * double(position) / RemoteAudioMix::kSampleRate)));
            mix->push(source, block.data(), n);
            next += std::chrono::milliseconds(10);
            std::this_thread::sleep_until(next);
        }
    });
    std::unique_ptr<RemoteAudioOutput> output = openRemoteAudioOutput(mix);
    const bool played = output != nullptr;
    say(played ? QStringLiteral("playing") : QStringLiteral("failed no output"));
    if (played) {
        co_await pause(1500);
        for (int i = 0; i < count; ++i) {
            stall = true;
            co_await pause(600);
        }
        say(QStringLiteral("stalled %1").arg(count));
        co_await pause(3000); // the script listens meanwhile
        output.reset();
    }
    stop = true;
    feeder.join();
    mix->setListener({});
    debug::setSink(nullptr);
    say(QStringLiteral("done"));
    co_return played ? 0 : 1;
}

QCoro::Task<int> run(QStringList args)
{
    if (args.at(1) == QLatin1String("keys"))
        co_return co_await listenToKeys(args.at(2).toInt());
    if (args.at(1) == QLatin1String("stall"))
        co_return co_await stallTheOutput(args.at(2).toInt());
    const std::shared_ptr<VoiceFacility> voice = makeLiveKitVoiceFacility();
    try {
        for (const AudioDevice &device : co_await voice->listDevices())
            say(QStringLiteral("device %1 %2").arg(device.kind, device.label));
        // The microphone check first, as a player does before joining.
        if (std::unique_ptr<MicrophoneLevelMeter> meter = voice->openLevelMeter(QString())) {
            double loudest = -100;
            QObject::connect(meter.get(), &MicrophoneLevelMeter::level, [&loudest](double dbfs) { loudest = std::max(loudest, dbfs); });
            co_await pause(1500);
            meter->close();
            say(QStringLiteral("meter %1").arg(loudest, 0, 'f', 1));
        } else {
            say(QStringLiteral("meter none"));
        }
        std::unique_ptr<VoiceRoomClient> room = voice->createRoomClient();
        if (const QString why = room->audioUnavailableReason(); !why.isEmpty())
            say(QStringLiteral("audio unavailable %1").arg(why));
        co_await room->connect(args.at(1), args.at(2));
        say(QStringLiteral("joined"));
        co_await room->setMicrophoneEnabled(true);
        say(QStringLiteral("published"));
        const int seconds = args.at(3).toInt();
        for (int s = 0; s < seconds; ++s) {
            if (s == seconds / 2 && args.size() > 5) {
                voice->setParticipantVolume(args.at(4), args.at(5).toDouble());
                say(QStringLiteral("volume %1 %2").arg(args.at(4), args.at(5)));
            }
            co_await pause(1000);
            QStringList people;
            for (const VoiceParticipant &p : room->participants())
                people << p.identity + (p.speaking ? QStringLiteral("(speaking)") : QString());
            say(QStringLiteral("participants %1").arg(people.join(QLatin1Char(' '))));
        }
        co_await room->disconnect();
        say(QStringLiteral("left"));
    } catch (const Failure &failure) {
        say(QStringLiteral("failed %1").arg(failure.description()));
        co_return 1;
    }
    co_return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // As the launcher's window does: Qt's Windows platform opens COM on the UI thread,
    // which the system's device list and volume need.
    OleInitialize(nullptr);
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool oneArgument = args.value(1) == QLatin1String("keys") || args.value(1) == QLatin1String("stall");
    if (args.size() < (oneArgument ? 3 : 4)) {
        std::fprintf(stderr, "usage: twc_wine_voice_probe <url> <token> <seconds> [<identity> <volume>]\n");
        return 2;
    }
    int status = 1;
    QTimer::singleShot(0, &app, [&] {
        run(args).then([&status](int result) {
            status = result;
            QCoreApplication::quit();
        });
    });
    app.exec();
    return status;
}
