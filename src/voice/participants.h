#pragma once

// The room panel's list: the people of the joined voice room, the player first, then the
// others in the order they joined. Lives on the UI thread; the page state brings it up to
// date once per repaint with sync(), which changes only the rows that differ, so the views
// of rows that stay (and a control someone is dragging in them) are kept.

#include "state/platform.h"
#include "voice/participant_volumes.h"

#include <QAbstractListModel>

namespace twc {

class ParticipantListModel final : public QAbstractListModel {
    Q_OBJECT
public:
    // VolumeRole: what the player chose to hear of that participant, 0..2 (1 when never set).
    enum Role { IdentityRole = Qt::UserRole + 1, DisplayNameRole, LocalRole, SpeakingRole, MutedRole, VolumeRole };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Makes the rows equal to people, keeping rows whose identity stays.
    void sync(const QList<VoiceParticipant> &people);
    const QList<VoiceParticipant> &people() const { return m_people; }
    // The remembered volumes, kept across syncs: someone who comes back shows theirs. Tells
    // of the rows whose volume changed.
    void setVolumes(const ParticipantVolumes &volumes);

    // The name shown for a participant: the name the access token gives, else the identity.
    static QString displayName(const VoiceParticipant &participant);

private:
    QList<VoiceParticipant> m_people;
    ParticipantVolumes m_volumes;
};

} // namespace twc
