#pragma once

// The voice room panel: who is in the room held (the player first), whether the player is
// alone there, the connection's health, the output volume given to the system's mixer,
// and the volume the player gives each other participant. Shown by the voice card's panel.
//
// Threading: UI thread only. Repaint rule: changes ask for one `changed`, given when
// control returns to the event loop. The session says when its room may have changed
// (roomChanged); the list follows at once, and the panel repaints only when what it shows
// changed.

#include "settings/local_settings.h"
#include "state/page_links.h"
#include "state/platform.h"
#include "state/repaint_rule.h"
#include "voice/participant_volumes.h"
#include "voice/room/voice_room_source.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace twc {

class ParticipantListModel;

class RoomPanel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the page state")
    // A room client is held: the panel and the room's controls show.
    Q_PROPERTY(bool present READ present NOTIFY changed)
    // The joined room's name, empty while none is joined.
    Q_PROPERTY(QString roomName READ roomName NOTIFY changed)
    // In a voice room with nobody else.
    Q_PROPERTY(bool alone READ alone NOTIFY changed)
    Q_PROPERTY(bool weakConnection READ weakConnection NOTIFY changed)
    // The rows: a ParticipantListModel.
    Q_PROPERTY(QObject *participants READ participants CONSTANT)
    // Whether the voice facility can give one participant a volume of their own; the panel
    // offers the control only then.
    Q_PROPERTY(bool participantVolumeAvailable READ participantVolumeAvailable CONSTANT)
    Q_PROPERTY(double outputVolume READ outputVolume NOTIFY changed)
    Q_PROPERTY(int volumePercent READ volumePercent NOTIFY changed)
    Q_PROPERTY(int rebuildCount READ rebuildCount NOTIFY changed)

public:
    struct Dependencies {
        std::shared_ptr<LocalSettings> settings; // the output volume and the participants' volumes
        std::shared_ptr<VoiceFacility> voice;    // the mixer
    };
    RoomPanel(Dependencies dependencies, const VoiceRoomSource &source, PageServices &page,
              QObject *parent = nullptr);

    bool present() const { return m_source.roomClient() != nullptr; }
    QString roomName() const { return m_source.joinedRoom().value_or(QString()); }
    bool alone() const;
    bool weakConnection() const;
    QObject *participants() const;
    ParticipantListModel *participantModel() const { return m_participantModel; }
    bool participantVolumeAvailable() const;
    double outputVolume() const { return m_outputVolume; }
    // outputVolume in percent, rounded to the nearest integer, halves away from zero.
    int volumePercent() const;
    int rebuildCount() const { return m_repaint.count(); }
    void requestRepaint() { m_repaint.request(); }

    // The session's client or room may have changed: the list follows now.
    void roomChanged();

    // The slider: the volume is applied and saved, and outputVolumeSet tells the session.
    Q_INVOKABLE void moveOutputVolume(double value) { onOutputVolumeChanged(value); }
    void onOutputVolumeChanged(double value);
    // Gives outputVolume to the system's mixer (voice facility).
    void applyOutputVolume();

    // What the player hears of each other participant, by identity, 0..2, remembered across
    // rooms and restarts (settings key participant_volumes). The rows show it in the
    // model's `volume` role.
    const ParticipantVolumes &participantVolumes() const { return m_participantVolumes; }
    // While the control moves: applied at once, remembered, not yet saved. An empty identity
    // or a facility that cannot take it changes nothing.
    Q_INVOKABLE void moveParticipantVolume(const QString &identity, double volume);
    // The control was let go: the volumes are saved, once, when they changed.
    Q_INVOKABLE void endParticipantVolumeMove();
    QCoro::Task<> saveParticipantVolumes();

    // The start-up restore: the output volume (1.0 when missing or of another type) and
    // the participants' volumes, given to the facility so that they apply from the first room.
    void restoreSettings(const LocalSettings::Values &saved);
    // The page has gone: nothing is drawn any more.
    void dispose() { m_repaint.stop(); }

Q_SIGNALS:
    void changed();
    // The player set the output volume (what the voice card then says).
    void outputVolumeSet(int percent);

private:
    struct Shown {
        bool present = false;
        QString roomName;
        bool alone = false;
        bool weak = false;
        bool operator==(const Shown &) const = default;
    };
    Shown shown() const;

    Dependencies m_deps;
    const VoiceRoomSource &m_source;
    PageServices &m_page;
    RepaintRule m_repaint;
    ParticipantListModel *m_participantModel;
    Shown m_shown;
    double m_outputVolume = 1.0;
    ParticipantVolumes m_participantVolumes;
};

} // namespace twc
