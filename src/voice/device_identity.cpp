#include "voice/device_identity.h"

#include <QRegularExpression>

namespace twc {

QList<IdentifiedDevice> listSystemDevices(const SystemAudioSnapshot &system, bool input)
{
    QList<IdentifiedDevice> out;
    const QString defaultName = input ? system.defaultInput : system.defaultOutput;
    for (const SystemAudioDevice &d : system.devices)
        if (d.input == input && d.name == defaultName)
            out.append({kSystemDefaultDeviceId, QStringLiteral("default: ") + d.description});
    for (const SystemAudioDevice &d : system.devices)
        if (d.input == input)
            out.append({d.name, d.description});
    return out;
}

QString systemOutputName(const QString &id, const SystemAudioSnapshot &system)
{
    const QString name = id == kSystemDefaultDeviceId ? system.defaultOutput : id;
    for (const SystemAudioDevice &d : system.devices)
        if (!d.input && d.name == name)
            return name;
    return {};
}

bool isPositionalDeviceId(const QString &id)
{
    static const QRegularExpression positional(QStringLiteral("^index:\\d+$"));
    return positional.match(id).hasMatch();
}

} // namespace twc
