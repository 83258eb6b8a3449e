// Systems without a sound server we know how to reach: no microphone check.

#include "voice/level_meter.h"

#include "state/failure.h"

namespace twc {

std::unique_ptr<MicrophoneLevelMeter> openSystemLevelMeter(const QString &)
{
    throw Failure(QStringLiteral("test du micro indisponible sur ce système"));
}

} // namespace twc
