#include "voice/participant_volumes.h"

#include <QList>

#include <algorithm>
#include <cmath>

namespace twc {
namespace {

const QString kVolume = QStringLiteral("volume");
const QString kChangedAt = QStringLiteral("changed_at");

// The kKept most recent identities; equal times are ordered by identity so that the
// same file always keeps the same entries.
QList<QString> mostRecent(const QHash<QString, ParticipantVolumes::Entry> &entries)
{
    QList<QString> identities = entries.keys();
    std::sort(identities.begin(), identities.end(), [&entries](const QString &a, const QString &b) {
        const qint64 ta = entries.value(a).changedAt;
        const qint64 tb = entries.value(b).changedAt;
        return ta != tb ? ta > tb : a < b;
    });
    if (identities.size() > ParticipantVolumes::kKept)
        identities.resize(ParticipantVolumes::kKept);
    return identities;
}

} // namespace

double ParticipantVolumes::clamp(double volume)
{
    return std::isfinite(volume) ? std::clamp(volume, 0.0, 2.0) : 1.0;
}

ParticipantVolumes ParticipantVolumes::fromJson(const QJsonObject &object, qsizetype *dropped)
{
    QHash<QString, Entry> all;
    qsizetype mistyped = 0;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QJsonObject entry = it.value().toObject();
        const QJsonValue volume = entry.value(kVolume);
        const QJsonValue changedAt = entry.value(kChangedAt);
        if (it.key().isEmpty() || !it.value().isObject() || !volume.isDouble()
            || !(changedAt.isUndefined() || changedAt.isDouble())) {
            ++mistyped;
            continue;
        }
        // A hand-edited time beyond any real one must not overflow the integer.
        const double time = changedAt.isDouble() ? std::clamp(changedAt.toDouble(), -9.0e15, 9.0e15) : 0.0;
        all.insert(it.key(), Entry{clamp(volume.toDouble()), qint64(time)});
    }
    if (dropped)
        *dropped = mistyped;
    ParticipantVolumes out;
    for (const QString &identity : mostRecent(all))
        out.m_entries.insert(identity, all.value(identity));
    return out;
}

QJsonObject ParticipantVolumes::toJson() const
{
    QJsonObject out;
    for (const QString &identity : mostRecent(m_entries)) {
        const Entry &entry = m_entries[identity];
        out.insert(identity, QJsonObject{{kVolume, entry.volume}, {kChangedAt, entry.changedAt}});
    }
    return out;
}

double ParticipantVolumes::volumeOf(const QString &identity) const
{
    const auto found = m_entries.constFind(identity);
    return found == m_entries.cend() ? 1.0 : found->volume;
}

void ParticipantVolumes::set(const QString &identity, double volume, qint64 changedAt)
{
    m_entries.insert(identity, Entry{clamp(volume), changedAt});
}

void ParticipantVolumes::addMissing(const ParticipantVolumes &other)
{
    for (auto it = other.m_entries.cbegin(); it != other.m_entries.cend(); ++it)
        if (!m_entries.contains(it.key()))
            m_entries.insert(it.key(), it.value());
}

} // namespace twc
