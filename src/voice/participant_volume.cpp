// The volume the player gives each other participant: applied while the control moves,
// saved when it is let go, given back to the facility at start-up.

#include "state/launcher_home_page_state.h"

#include "settings/local_settings.h"
#include "state/debug_console.h"
#include "voice/participants.h"

#include <QCoro/QCoroSignal>
#include <QDateTime>

namespace twc {

bool LauncherHomePageState::participantVolumeAvailable() const
{
    return m_deps.voice && m_deps.voice->participantVolumeAvailable();
}

void LauncherHomePageState::moveParticipantVolume(const QString &identity, double volume)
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

void LauncherHomePageState::endParticipantVolumeMove()
{
    // Saving per step of a drag would rewrite the file tens of times a second.
    startDetached(saveParticipantVolumes(), QStringLiteral("enregistrement (volume par participant)"));
}

QCoro::Task<> LauncherHomePageState::saveParticipantVolumes()
{
    const std::shared_ptr<LocalSettings> settings = m_deps.settings;
    if (!settings)
        co_return;
    // Written before the restore has read them, the saved volumes would be lost.
    if (m_restoring)
        co_await qCoro(this, &LauncherHomePageState::restoreEnded);
    // Unchanged volumes leave the file as it is.
    QList<std::pair<QString, QVariant>> values;
    values.append({settings_keys::participantVolumes, m_participantVolumes.toJson()});
    co_await settings->writeAll(std::move(values));
}

void LauncherHomePageState::restoreParticipantVolumes(const QJsonObject &saved)
{
    qsizetype dropped = 0;
    const ParticipantVolumes restored = ParticipantVolumes::fromJson(saved, &dropped);
    if (dropped > 0)
        debug::line(lcSettings(), QStringLiteral("Volumes par participant : %1 entrée(s) mal formée(s) ignorée(s)").arg(dropped));
    // A volume moved while the file was read is newer than the file.
    m_participantVolumes.addMissing(restored);
    if (m_deps.voice) {
        for (auto it = m_participantVolumes.entries().cbegin(); it != m_participantVolumes.entries().cend(); ++it)
            m_deps.voice->setParticipantVolume(it.key(), it->volume);
    }
    m_participantModel->setVolumes(m_participantVolumes);
}

} // namespace twc
