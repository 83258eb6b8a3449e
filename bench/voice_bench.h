#pragma once

// What every voice benchmark does first: use the engine built beside it unless told
// otherwise, and stop when a tool of the voice tests is missing.

#include "support/voice/voice_stack.h"

#include <cstdio>

namespace twc::bench {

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

} // namespace twc::bench
