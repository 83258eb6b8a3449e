#include "voice/participants.h"

namespace twc {

int ParticipantListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_people.size());
}

QString ParticipantListModel::displayName(const VoiceParticipant &participant)
{
    const QString name = participant.name.trimmed();
    return name.isEmpty() ? participant.identity : name;
}

QVariant ParticipantListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_people.size())
        return {};
    const VoiceParticipant &p = m_people.at(index.row());
    switch (role) {
    case IdentityRole: return p.identity;
    case Qt::DisplayRole:
    case DisplayNameRole: return displayName(p);
    case LocalRole: return p.local;
    case SpeakingRole: return p.speaking;
    case MutedRole: return p.muted;
    case VolumeRole: return m_volumes.volumeOf(p.identity);
    }
    return {};
}

QHash<int, QByteArray> ParticipantListModel::roleNames() const
{
    return {{IdentityRole, "identity"},
            {DisplayNameRole, "displayName"},
            {LocalRole, "local"},
            {SpeakingRole, "speaking"},
            {MutedRole, "muted"},
            {VolumeRole, "volume"}};
}

void ParticipantListModel::setVolumes(const ParticipantVolumes &volumes)
{
    const ParticipantVolumes before = std::exchange(m_volumes, volumes);
    for (qsizetype row = 0; row < m_people.size(); ++row) {
        const QString &identity = m_people.at(row).identity;
        if (before.volumeOf(identity) != m_volumes.volumeOf(identity))
            Q_EMIT dataChanged(index(int(row)), index(int(row)), {VolumeRole});
    }
}

void ParticipantListModel::sync(const QList<VoiceParticipant> &people)
{
    const auto indexIn = [](const QList<VoiceParticipant> &list, const QString &identity, qsizetype from) {
        for (qsizetype i = from; i < list.size(); ++i) {
            if (list.at(i).identity == identity)
                return i;
        }
        return qsizetype(-1);
    };
    // Rows whose person has gone.
    for (qsizetype row = m_people.size() - 1; row >= 0; --row) {
        if (indexIn(people, m_people.at(row).identity, 0) < 0) {
            beginRemoveRows({}, int(row), int(row));
            m_people.removeAt(row);
            endRemoveRows();
        }
    }
    for (qsizetype i = 0; i < people.size(); ++i) {
        const VoiceParticipant &wanted = people.at(i);
        const qsizetype found = indexIn(m_people, wanted.identity, i);
        if (found < 0) {
            beginInsertRows({}, int(i), int(i));
            m_people.insert(i, wanted);
            endInsertRows();
            continue;
        }
        if (found != i) {
            beginMoveRows({}, int(found), int(found), {}, int(i));
            m_people.move(found, i);
            endMoveRows();
        }
        if (m_people.at(i) != wanted) {
            m_people[i] = wanted;
            Q_EMIT dataChanged(index(int(i)), index(int(i)));
        }
    }
}

} // namespace twc
