// Systems without a sound server we know how to reach: no device monitor, and the device
// lists stay empty.

#include "voice/device_monitor.h"

namespace twc {

std::unique_ptr<DeviceMonitor> DeviceMonitor::create()
{
    return nullptr;
}

} // namespace twc
