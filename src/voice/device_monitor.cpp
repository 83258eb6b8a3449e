#include "voice/device_monitor.h"

namespace twc {

bool DeviceMonitor::moveOwnPlayback(const QString &)
{
    return false;
}

void DeviceMonitor::setOwnPlaybackTarget(const QString &) {}

void DeviceMonitor::setOwnRecordingTarget(const QString &) {}

} // namespace twc
