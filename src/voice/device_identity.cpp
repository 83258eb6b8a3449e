#include "voice/device_identity.h"

#include <QRegularExpression>

namespace twc {
namespace {

// PulseAudio's engine layer lists the default device first under this prefix.
const QString kEngineDefaultPrefix = QStringLiteral("default: ");

} // namespace

QList<IdentifiedDevice> identifyDevices(const QList<engine::DeviceInfo> &engineDevices,
                                        const SystemAudioSnapshot &system, bool input)
{
    QList<SystemAudioDevice> unmatched;
    for (const SystemAudioDevice &d : system.devices)
        if (d.input == input)
            unmatched.append(d);

    QList<IdentifiedDevice> out;
    bool defaultSeen = false;
    for (const engine::DeviceInfo &e : engineDevices) {
        if (!defaultSeen && e.name.startsWith(kEngineDefaultPrefix)) {
            defaultSeen = true;
            out.append({kSystemDefaultDeviceId, e.name, e.guid});
            continue;
        }
        QString id;
        for (qsizetype i = 0; i < unmatched.size(); ++i) {
            if (unmatched.at(i).description == e.name) {
                id = unmatched.takeAt(i).name;
                break;
            }
        }
        if (id.isEmpty()) {
            // Not known to the system's list (yet): the label is the best stable name; a
            // second device of the same label is told apart by its rank among them.
            id = QStringLiteral("nom:") + e.name;
            int same = 0;
            for (const IdentifiedDevice &d : out)
                if (d.id == id || d.id.startsWith(id + QLatin1Char('#')))
                    ++same;
            if (same > 0)
                id += QLatin1Char('#') + QString::number(same + 1);
        }
        out.append({id, e.name, e.guid});
    }
    return out;
}

std::optional<QString> engineGuidFor(const QString &id, const QList<IdentifiedDevice> &devices,
                                     const SystemAudioSnapshot &system, bool input)
{
    if (id.isEmpty() || isPositionalDeviceId(id))
        return std::nullopt;
    for (const IdentifiedDevice &d : devices)
        if (d.id == id)
            return d.engineGuid;
    if (id == kSystemDefaultDeviceId) {
        const QString name = input ? system.defaultInput : system.defaultOutput;
        if (!name.isEmpty())
            for (const IdentifiedDevice &d : devices)
                if (d.id == name)
                    return d.engineGuid;
    }
    return std::nullopt;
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
