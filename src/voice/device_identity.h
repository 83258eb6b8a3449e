#pragma once

// The devices the voice offers, named as the system names them: a saved choice keeps the
// system's own name, which survives devices coming, going and being listed in another order.

#include "voice/device_monitor.h"

namespace twc {

struct IdentifiedDevice {
    QString id;    // the system's name, or kSystemDefaultDeviceId
    QString label; // what the player reads
    bool operator==(const IdentifiedDevice &) const = default;
};

// One direction's devices: first kSystemDefaultDeviceId for whatever the system's default
// is ("default: " and its description, as earlier versions showed it), when the system
// names one it lists; then each device in the system's order.
QList<IdentifiedDevice> listSystemDevices(const SystemAudioSnapshot &system, bool input);

// The system's name of the output a stable id plays to now (the default resolved), or
// empty when it is not a device the system lists.
QString systemOutputName(const QString &id, const SystemAudioSnapshot &system);

// A choice saved by position by earlier versions ("index:2"): it names no device.
bool isPositionalDeviceId(const QString &id);

} // namespace twc
