#pragma once

// What every voice benchmark does first: use the engine built beside it unless told
// otherwise, stop when a tool of the voice tests is missing, and start the real components.

#include "state/platform.h"
#include "support/voice/voice_stack.h"
#include "voice/engine/livekit_voice_facility.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace twc::bench {

// Lets the event loop turn for ms of wall time, sleeping between events as the program's
// own loop does: a loop polled every few milliseconds would wake the main thread 200 times
// a second and count that against the program.
inline void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(std::max(0, ms), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// False, said on stderr, when a tool is missing.
inline bool voiceToolsReady(const char *builtEngine)
{
    if (qEnvironmentVariableIsEmpty("TWC_LIVEKIT_ENGINE"))
        qputenv("TWC_LIVEKIT_ENGINE", builtEngine);
    if (const QString missing = test::voice::missingVoiceTools(); !missing.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(missing));
        return false;
    }
    return true;
}

// For a benchmark in a network namespace of its own (support/voice/own_network.h, entered
// first in main): false, said on stderr, when the namespace could not be made or a tool
// is missing.
inline bool ownNetworkReady(const QString &namespaceProblem, const char *builtEngine)
{
    if (!namespaceProblem.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(namespaceProblem));
        return false;
    }
    return voiceToolsReady(builtEngine);
}

// The sound server first (the engine opens audio once), the media server, then the engine
// with its audio module ready, as after the launcher's start. Throws std::runtime_error.
struct VoiceBenchStack {
    test::voice::PulseAudioDaemon pulse;
    test::voice::LiveKitServer server;
    std::shared_ptr<VoiceFacility> facility;

    // nodeAddress: where the media server offers its media paths (see LiveKitServer).
    explicit VoiceBenchStack(const QString &nodeAddress = QStringLiteral("127.0.0.1"))
    {
        pulse.start();
        server.setNodeAddress(nodeAddress);
        server.start();
        facility = makeLiveKitVoiceFacility();
        test::voice::await(facility->listDevices());
    }
};

} // namespace twc::bench
