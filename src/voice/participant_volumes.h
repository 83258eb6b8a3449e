#pragma once

// The volume the player chose for each other participant, by identity, and its form in
// the settings file: one object keyed by identity, each value
// {"volume": 0..2, "changed_at": ms since the epoch}. An object keeps no order, so the
// time of the change is what tells which entries are the most recent.

#include <QHash>
#include <QJsonObject>
#include <QString>

namespace twc {

class ParticipantVolumes {
public:
    struct Entry {
        double volume = 1.0;   // 0 (silent) to 2 (twice as loud)
        qint64 changedAt = 0;  // ms since the epoch
        bool operator==(const Entry &) const = default;
    };

    // How many entries the file keeps: the most recently changed.
    static constexpr qsizetype kKept = 200;

    // The file's object. An entry that is not an object, has no volume or a volume that is
    // not a number, a changed_at that is not a number, or an empty identity is dropped
    // alone; a missing changed_at counts as the oldest; a volume out of range is brought
    // into 0..2. Only the kKept most recent are taken. `dropped`, when given, counts the
    // entries dropped for their form.
    static ParticipantVolumes fromJson(const QJsonObject &object, qsizetype *dropped = nullptr);
    // The kKept most recently changed entries (ties: by identity), in the file's form.
    QJsonObject toJson() const;

    // 1 for an identity never set.
    double volumeOf(const QString &identity) const;
    // Clamps to 0..2; changedAt is the time of the change.
    void set(const QString &identity, double volume, qint64 changedAt);
    // Only what another list does not hold yet (a change made before a restore wins).
    void addMissing(const ParticipantVolumes &other);

    const QHash<QString, Entry> &entries() const { return m_entries; }
    bool operator==(const ParticipantVolumes &) const = default;

    static double clamp(double volume);

private:
    QHash<QString, Entry> m_entries;
};

} // namespace twc
