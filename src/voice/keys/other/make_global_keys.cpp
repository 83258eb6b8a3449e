// Systems with no global key source written yet.

#include "voice/keys/global_keys.h"

namespace twc::hotkeys {

std::unique_ptr<GlobalKeys> makeGlobalKeys()
{
    return makeNoGlobalKeys(QStringLiteral("aucune source de touches globales sur ce système"));
}

} // namespace twc::hotkeys
