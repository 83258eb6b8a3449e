#include "state/launcher_home_page_state.h"
#include "state/failure.h"

namespace twc {
QCoro::Task<> LauncherHomePageState::onAutoConnectVoiceChanged(bool) { throw Failure(QStringLiteral("not built yet")); co_return; }
QCoro::Task<> LauncherHomePageState::onInputDeviceChosen(QString) { throw Failure(QStringLiteral("not built yet")); co_return; }
QCoro::Task<> LauncherHomePageState::onOutputDeviceChosen(QString) { throw Failure(QStringLiteral("not built yet")); co_return; }
void LauncherHomePageState::onOutputVolumeChanged(double) {}
} // namespace twc
