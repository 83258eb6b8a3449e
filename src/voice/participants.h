#pragma once

// The room panel's list: the people of the joined voice room, the player first, then the
// others in the order they joined. Lives on the UI thread; the page state brings it up to
// date once per repaint with sync(), which changes only the rows that differ, so the views
// of rows that stay (and a control someone is dragging in them) are kept.

#include "state/platform.h"

#include <QAbstractListModel>

namespace twc {

class ParticipantListModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { IdentityRole = Qt::UserRole + 1, DisplayNameRole, LocalRole, SpeakingRole, MutedRole };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Makes the rows equal to people, keeping rows whose identity stays.
    void sync(const QList<VoiceParticipant> &people);
    const QList<VoiceParticipant> &people() const { return m_people; }

    // The name shown for a participant: the name the access token gives, else the identity.
    static QString displayName(const VoiceParticipant &participant);

private:
    QList<VoiceParticipant> m_people;
};

} // namespace twc
