#include "state/launcher_home_page_state.h"
#include "state/failure.h"

namespace twc {
QCoro::Task<> LauncherHomePageState::loadAudioDevices() { throw Failure(QStringLiteral("not built yet")); co_return; }
QCoro::Task<> LauncherHomePageState::applySelectedAudioDevices() { throw Failure(QStringLiteral("not built yet")); co_return; }
bool LauncherHomePageState::isAudioInputDevice(const AudioDevice &) { return false; }
bool LauncherHomePageState::isAudioOutputDevice(const AudioDevice &) { return false; }
std::optional<AudioDevice> LauncherHomePageState::findDeviceById(const QList<AudioDevice> &, const std::optional<QString> &) { return std::nullopt; }
QString LauncherHomePageState::deviceLabel(const AudioDevice &, const QString &f) { return f; }
} // namespace twc
