// Systems without a mixer we know how to reach: the volume stays where the system has it.

#include "voice/application_volume.h"

#include "state/debug_console.h"

namespace twc {
namespace {

class NoApplicationVolume final : public ApplicationVolume {
public:
    void set(double) override
    {
        debug::line(lcVoice(), QStringLiteral("Volume : aucun mélangeur du système connu ici ; le volume n'est pas appliqué."));
    }
};

} // namespace

std::unique_ptr<ApplicationVolume> makeApplicationVolume()
{
    return std::make_unique<NoApplicationVolume>();
}

} // namespace twc
