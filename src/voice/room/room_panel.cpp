#include "voice/room/room_panel.h"

#include "state/debug_console.h"
#include "voice/participants.h"

#include <QDateTime>

#include <cmath>

namespace twc {

RoomPanel::RoomPanel(Dependencies dependencies, const VoiceRoomSource &source, PageServices &page, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
    , m_source(source)
    , m_page(page)
    , m_repaint(this, [this] { Q_EMIT changed(); })
    , m_participantModel(new ParticipantListModel(this))
{
}

QObject *RoomPanel::participants() const
{
    return m_participantModel;
}

bool RoomPanel::alone() const
{
    // Read from the client, not the list: QML re-reads properties before the list's own
    // handler of the same notification has run.
    const VoiceRoomClient *client = m_source.roomClient();
    if (!client)
        return false;
    const QList<VoiceParticipant> people = client->participants();
    return people.size() == 1 && people.front().local;
}

bool RoomPanel::weakConnection() const
{
    const VoiceRoomClient *client = m_source.roomClient();
    return client && client->weakConnection();
}

RoomPanel::Shown RoomPanel::shown() const
{
    return {present(), roomName(), alone(), weakConnection()};
}

void RoomPanel::roomChanged()
{
    const VoiceRoomClient *client = m_source.roomClient();
    m_participantModel->sync(client ? client->participants() : QList<VoiceParticipant>{});
    const Shown now = shown();
    if (now == m_shown)
        return;
    m_shown = now;
    requestRepaint();
}

int RoomPanel::volumePercent() const
{
    return int(std::lround(m_outputVolume * 100.0)); // halves away from zero
}

void RoomPanel::onOutputVolumeChanged(double value)
{
    m_outputVolume = std::clamp(value, 0.0, 1.0);
    requestRepaint();
    Q_EMIT outputVolumeSet(volumePercent());
    applyOutputVolume();
    if (std::shared_ptr<LocalSettings> settings = m_deps.settings)
        m_page.startDetached(settings->writeNumber(settings_keys::outputVolume, m_outputVolume),
                             QStringLiteral("enregistrement (volume)"));
}

void RoomPanel::applyOutputVolume()
{
    if (m_deps.voice)
        m_deps.voice->setOutputVolume(m_outputVolume);
}

bool RoomPanel::participantVolumeAvailable() const
{
    return m_deps.voice && m_deps.voice->participantVolumeAvailable();
}

void RoomPanel::moveParticipantVolume(const QString &identity, double volume)
{
    if (identity.isEmpty() || !participantVolumeAvailable())
        return;
    volume = ParticipantVolumes::clamp(volume);
    const auto known = m_participantVolumes.entries().constFind(identity);
    if (known != m_participantVolumes.entries().cend() && known->volume == volume)
        return; // the same stop again: its time of change stays
    m_participantVolumes.set(identity, volume, QDateTime::currentMSecsSinceEpoch());
    m_deps.voice->setParticipantVolume(identity, volume);
    m_participantModel->setVolumes(m_participantVolumes);
}

void RoomPanel::endParticipantVolumeMove()
{
    // Saving per step of a drag would rewrite the file tens of times a second.
    m_page.startDetached(saveParticipantVolumes(), QStringLiteral("enregistrement (volume par participant)"));
}

QCoro::Task<> RoomPanel::saveParticipantVolumes()
{
    const std::shared_ptr<LocalSettings> settings = m_deps.settings;
    if (!settings)
        co_return;
    // Written before the restore has read them, the saved volumes would be lost.
    co_await m_page.restoreDone();
    // Unchanged volumes leave the file as it is.
    QList<std::pair<QString, QVariant>> values;
    values.append({settings_keys::participantVolumes, m_participantVolumes.toJson()});
    co_await settings->writeAll(std::move(values));
}

void RoomPanel::restoreSettings(const LocalSettings::Values &saved)
{
    // An older file has no volume, and a value of another type is not ours to trust: 1.0.
    m_outputVolume = std::clamp(saved.value(settings_keys::outputVolume, 1.0).toDouble(), 0.0, 1.0);
    qsizetype dropped = 0;
    const ParticipantVolumes restored =
        ParticipantVolumes::fromJson(saved.value(settings_keys::participantVolumes).toJsonObject(), &dropped);
    if (dropped > 0)
        debug::line(lcSettings(), QStringLiteral("Volumes par participant : %1 entrée(s) mal formée(s) ignorée(s)").arg(dropped));
    // A volume moved while the file was read is newer than the file.
    m_participantVolumes.addMissing(restored);
    if (m_deps.voice) {
        for (auto it = m_participantVolumes.entries().cbegin(); it != m_participantVolumes.entries().cend(); ++it)
            m_deps.voice->setParticipantVolume(it.key(), it->volume);
    }
    m_participantModel->setVolumes(m_participantVolumes);
    requestRepaint();
}

} // namespace twc
