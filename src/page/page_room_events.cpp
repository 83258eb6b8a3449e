// The room client's own changes: the engine's reconnection, and what the organisers did
// to the player's microphone.

#include "page/launcher_home_page_state.h"

#include "state/debug_console.h"
#include "voice/join_retry.h"

namespace twc {

void LauncherHomePageState::watchVoiceRoom(VoiceRoomClient *client)
{
    QObject::connect(client, &VoiceRoomClient::roomViewChanged, this,
                     [this, client] { onVoiceRoomViewChanged(client); });
}

void LauncherHomePageState::onVoiceRoomViewChanged(VoiceRoomClient *client)
{
    if (m_voiceRoom.get() != client) {
        // The joining client fills its list before it takes its place in voiceRoom; the
        // repaint that follows picks it up.
        return;
    }
    // The engine reconnects by itself: say so, and say when the room is back (the session
    // takes each only once).
    voiceStep({client->reconnecting() ? voicechat::VoiceEvent::Kind::ReconnectStarted
                                      : voicechat::VoiceEvent::Kind::Reconnected});
    followOrganisers(client, true);
    requestRepaint();
}

QString LauncherHomePageState::organisersText() const
{
    if (m_speechWithdrawn)
        return QStringLiteral("Parole retirée par l'organisation.");
    if (m_mutedByOrganisers)
        return QStringLiteral("Micro coupé par l'organisation.");
    // Long enough to be read before the presence checks say "Voix connectée…" again.
    if (m_speechGivenBackMs && voicechat::monotonicClockMs() - *m_speechGivenBackMs < kSpeechGivenBackShownMs)
        return QStringLiteral("Parole rendue par l'organisation.");
    return {};
}

QString LauncherHomePageState::unlessOrganisers(const QString &text) const
{
    const QString theirs = voiceConnected() ? organisersText() : QString();
    return theirs.isEmpty() ? text : theirs;
}

bool LauncherHomePageState::followOrganisers(VoiceRoomClient *client, bool applyMicrophone)
{
    const bool allowed = client->speakingAllowed();
    if (!allowed && !m_speechWithdrawn) {
        m_speechWithdrawn = true;
        m_voiceStatus = organisersText();
        return true;
    }
    if (allowed && m_speechWithdrawn) {
        m_speechWithdrawn = false;
        m_mutedByOrganisers = false;
        m_speechGivenBackMs = voicechat::monotonicClockMs();
        m_voiceStatus = organisersText();
        // The player's own choice applies again (the server took the old track back).
        if (applyMicrophone && microphoneEnabled())
            startDetached(reapplyMicrophone(), QStringLiteral("micro rendu par l'organisation"));
        return true;
    }
    if (client->mutedByServer() && !m_mutedByOrganisers && !m_speechWithdrawn) {
        m_mutedByOrganisers = true;
        m_voiceStatus = organisersText();
        return true;
    }
    return false;
}

} // namespace twc
