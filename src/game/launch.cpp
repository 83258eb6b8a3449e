#include "state/launcher_home_page_state.h"
#include "state/failure.h"

namespace twc {
QCoro::Task<> LauncherHomePageState::launchLuanti() { throw Failure(QStringLiteral("not built yet")); co_return; }
} // namespace twc
