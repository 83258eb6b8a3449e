#include "state/launcher_home_page_state.h"
#include "state/failure.h"

namespace twc {
QCoro::Task<> LauncherHomePageState::connectVoice() { throw Failure(QStringLiteral("not built yet")); co_return; }
QCoro::Task<> LauncherHomePageState::syncVoiceRoomWithLuanti() { throw Failure(QStringLiteral("not built yet")); co_return; }
QCoro::Task<> LauncherHomePageState::connectLiveKit(QString) { throw Failure(QStringLiteral("not built yet")); co_return; }
void LauncherHomePageState::startVoicePresencePolling() {}
QCoro::Task<> LauncherHomePageState::disconnectVoice() { throw Failure(QStringLiteral("not built yet")); co_return; }
QCoro::Task<> LauncherHomePageState::toggleMicrophone() { throw Failure(QStringLiteral("not built yet")); co_return; }
void LauncherHomePageState::onPresenceTick() {}
void LauncherHomePageState::onVoiceConnectionLost(VoiceRoomClient *, const QString &) {}
} // namespace twc
