#include "state/launcher_home_page_state.h"
#include "state/failure.h"

namespace twc {
QCoro::Task<QString> LauncherHomePageState::getEffectiveLuantiPath() { throw Failure(QStringLiteral("not built yet")); co_return QString(); }
QString LauncherHomePageState::detectBundledLuantiPath() { return {}; }
} // namespace twc
