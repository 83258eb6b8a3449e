#pragma once

// Stable identities for the voice engine's devices. The engine names a device by its
// position ("index:2"), which changes when the system lists devices in another order;
// a saved choice keeps the system's own name instead and is turned back into the
// engine's position at the moment it is applied.

#include "voice/device_monitor.h"
#include "voice/engine/engine_messages.h"

#include <optional>

namespace twc {

struct IdentifiedDevice {
    QString id;         // the system's name, kSystemDefaultDeviceId, or "nom:<label>" when unmatched
    QString label;      // as the engine shows it
    QString engineGuid; // what the engine selects it by, valid until the list changes
    bool operator==(const IdentifiedDevice &) const = default;
};

// The engine's entries of one direction with stable ids. The engine's own entry for the
// system default ("default: <name>" on PulseAudio) gets kSystemDefaultDeviceId; the others
// are matched with the system's devices of that direction by description, in order.
QList<IdentifiedDevice> identifyDevices(const QList<engine::DeviceInfo> &engineDevices,
                                        const SystemAudioSnapshot &system, bool input);

// The engine's guid for a stable id, or nullopt when that device is not listed now.
// The system default resolves to the engine's default entry, else to the entry of the
// system's current default device.
std::optional<QString> engineGuidFor(const QString &id, const QList<IdentifiedDevice> &devices,
                                     const SystemAudioSnapshot &system, bool input);

// The system's name of the output a stable id plays to now (the default resolved), or
// empty when it is not a device the system lists.
QString systemOutputName(const QString &id, const SystemAudioSnapshot &system);

// A choice saved by position by earlier versions ("index:2"): it names no device.
bool isPositionalDeviceId(const QString &id);

} // namespace twc
