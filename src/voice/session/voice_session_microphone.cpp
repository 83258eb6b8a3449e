// The microphone (the player's choice, the hold while the game is closed, the organisers'
// hand) and the room client's own changes: the engine's reconnection, the loss of the room.

#include "voice/session/voice_session.h"

#include "state/debug_console.h"
#include "state/failure.h"
#include "voice/voice_join_attempt.h"

namespace twc {

using VoiceKind = voicechat::VoiceEvent::Kind;

QCoro::Task<QString> VoiceSession::sendMicrophoneState(bool on)
{
    std::shared_ptr<VoiceRoomClient> client = m_voiceRoom;
    if (!client)
        co_return QString();
    try {
        if (client->hasLocalParticipant()) {
            // Between push-to-talk presses the track stays published, muted, so that a press
            // only unmutes it.
            if (on && !m_keyTransmits && !client->microphonePublished())
                co_await client->setMicrophoneEnabled(true);
            co_await client->setMicrophoneEnabled(on && m_keyTransmits);
        }
    } catch (...) {
        co_return maskedVoiceText(describeCurrentException());
    }
    co_return QString();
}

QCoro::Task<> VoiceSession::holdMicrophoneForClosedGame()
{
    // Only a live microphone in a joined room is worth cutting; the player's own choice stays.
    if (m_microphoneHeld || !voiceConnected() || !microphoneEnabled())
        co_return;
    m_microphoneHeld = true;
    const QString failure = co_await sendMicrophoneState(false);
    m_voiceStatus = failure.isNull() ? QStringLiteral("Luanti fermé : micro coupé.") : QStringLiteral("Erreur micro : ") + failure;
    requestRepaint();
}

QCoro::Task<> VoiceSession::releaseMicrophoneHold()
{
    if (!std::exchange(m_microphoneHeld, false))
        co_return;
    requestRepaint();
    if (microphoneEnabled())
        co_await reapplyMicrophone();
}

void VoiceSession::setKeyTransmits(bool transmits)
{
    if (std::exchange(m_keyTransmits, transmits) == transmits)
        return;
    // A microphone the player, the game or the organisers turned off stays off.
    if (voiceConnected() && microphoneEnabled())
        m_page.startDetached(reapplyMicrophone(), QStringLiteral("micro en appuyer pour parler"));
}

QCoro::Task<> VoiceSession::reapplyMicrophone()
{
    const QString failure = co_await sendMicrophoneState(microphoneEnabled());
    if (!failure.isNull()) {
        m_voiceStatus = QStringLiteral("Erreur micro : ") + failure;
        requestRepaint();
    }
}

QCoro::Task<> VoiceSession::toggleMicrophone()
{
    // Nobody turns on what the organisers forbid (the button is disabled meanwhile).
    if (!m_voiceRoom || m_speechWithdrawn)
        co_return;
    // A microphone cut because the game closed, or by the organisers, comes back on at the
    // player's press.
    const bool on = !microphoneEnabled();
    m_microphoneHeld = false;
    m_mutedByOrganisers = false;
    m_speechGivenBackMs.reset(); // the player acted: their own text now
    m_microphoneEnabled = on;
    const QString failure = co_await sendMicrophoneState(on);
    if (!failure.isNull()) {
        m_voiceStatus = QStringLiteral("Erreur micro : ") + failure;
        requestRepaint();
        co_return;
    }
    m_voiceStatus = on ? QStringLiteral("Micro activé.") : QStringLiteral("Micro muet.");
    requestRepaint();
}

void VoiceSession::onVoiceConnectionLost(VoiceRoomClient *client, const QString &reason)
{
    debug::line(lcVoice(), QStringLiteral("Connexion voix terminée par le serveur ou le réseau : ") + reason);
    if (m_attempt && m_attempt->owns(client))
        return; // the running attempt fails instead of claiming the room
    if (m_heldRoom && m_heldRoom.get() == client) {
        // The held room went by itself: nothing to tell the player, they are elsewhere.
        std::shared_ptr<VoiceRoomClient> ended = std::move(m_heldRoom);
        QMetaObject::invokeMethod(this, [ended] {}, Qt::QueuedConnection);
        leaveHeldRoom();
        return;
    }
    if (!m_voiceRoom || m_voiceRoom.get() != client)
        return;
    // The client is emitting this signal: it is released once control returns to the loop.
    std::shared_ptr<VoiceRoomClient> ended = std::move(m_voiceRoom);
    QMetaObject::invokeMethod(this, [ended] {}, Qt::QueuedConnection);
    voiceStep({VoiceKind::ConnectionLost});
    // Out of voice: the held room goes too (a hand-over's join carries on).
    leaveHeldRoom();
    // The presence timer keeps running: the next check that sees the player joins again.
}


void VoiceSession::watchVoiceRoom(VoiceRoomClient *client)
{
    QObject::connect(client, &VoiceRoomClient::roomViewChanged, this,
                     [this, client] { onVoiceRoomViewChanged(client); });
}

void VoiceSession::onVoiceRoomViewChanged(VoiceRoomClient *client)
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

QString VoiceSession::organisersText() const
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

QString VoiceSession::unlessOrganisers(const QString &text) const
{
    const QString theirs = voiceConnected() ? organisersText() : QString();
    return theirs.isEmpty() ? text : theirs;
}

bool VoiceSession::followOrganisers(VoiceRoomClient *client, bool applyMicrophone)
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
            m_page.startDetached(reapplyMicrophone(), QStringLiteral("micro rendu par l'organisation"));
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
