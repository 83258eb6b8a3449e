#include "voice/device_monitor.h"

namespace twc {

std::unique_ptr<DeviceMonitor> makePulseDeviceMonitor();
std::unique_ptr<DeviceMonitor> makeWindowsDeviceMonitor();

bool DeviceMonitor::moveOwnPlayback(const QString &)
{
    return false;
}

void DeviceMonitor::setOwnPlaybackTarget(const QString &) {}

void DeviceMonitor::setOwnRecordingTarget(const QString &) {}

std::unique_ptr<DeviceMonitor> DeviceMonitor::create()
{
#if defined(Q_OS_WIN)
    return makeWindowsDeviceMonitor();
#elif defined(TWC_HAVE_PULSE)
    return makePulseDeviceMonitor();
#else
    return nullptr;
#endif
}

} // namespace twc
