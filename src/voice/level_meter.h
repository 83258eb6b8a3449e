#pragma once

// The microphone level check, straight from the system's sound service: it never goes
// through the voice engine, so nothing can be published, and closing it closes the device.

#include "state/platform.h"

#include <memory>

namespace twc {

// Opens the input the system names (empty: the system default) and reports its peak
// level about twenty times a second. Throws twc::Failure when the platform has no check.
std::unique_ptr<MicrophoneLevelMeter> openSystemLevelMeter(const QString &inputName);

// Peak of signed 16-bit samples in dBFS, -100 for digital silence.
double peakDbfs(const qint16 *samples, qsizetype count);

} // namespace twc
