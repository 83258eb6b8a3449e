/*
 * Supplies a GlobalKeys source that only carries a reason: it reports Kind::None, emits no signal
 * itself and inherits the bind() that does nothing.
 */
#include "voice/keys/global_keys.h"

namespace twc::hotkeys {
namespace {

class NoGlobalKeys final : public GlobalKeys {
public:
    explicit NoGlobalKeys(QString why) : m_why(std::move(why)) {}
    Kind kind() const override { return Kind::None; }
    QString unavailableReason() const override { return m_why; }

private:
    QString m_why;
};

} // namespace

std::unique_ptr<GlobalKeys> makeNoGlobalKeys(const QString &why)
{
    return std::make_unique<NoGlobalKeys>(why);
}

} // namespace twc::hotkeys
