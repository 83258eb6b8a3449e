// The microphone (the player's choice, the hold while the game is closed, the organisers'
// hand) and the room client's own changes: the engine's reconnection, the loss of the room.

#include "voice/session/voice_session.h"

#include "state/debug_console.h"
#include "state/failure.h"
#include "voice/voice_join_attempt.h"

namespace twc {

using VoiceKind = voicechat::VoiceEvent::Kind;
using voicechat::MicrophoneEvent;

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
    const voicechat::MicrophoneStep hold = voicechat::step(m_microphone, MicrophoneEvent::GameClosed, voiceConnected());
    if (!hold.accepted)
        co_return;
    m_microphone = hold.next;
    const QString failure = co_await sendMicrophoneState(m_microphone.on());
    m_voiceStatus = failure.isNull() ? QStringLiteral("Luanti fermé : micro coupé.") : QStringLiteral("Erreur micro : ") + failure;
    requestRepaint();
}

QCoro::Task<> VoiceSession::releaseMicrophoneHold()
{
    const voicechat::MicrophoneStep release = voicechat::step(m_microphone, MicrophoneEvent::GameBack, voiceConnected());
    if (!release.accepted)
        co_return;
    m_microphone = release.next;
    requestRepaint();
    if (release.send)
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
    const voicechat::MicrophoneStep press = voicechat::step(m_microphone, MicrophoneEvent::Pressed, m_voiceRoom != nullptr);
    if (!press.accepted)
        co_return;
    m_microphone = press.next;
    m_speechGivenBackMs.reset(); // the player acted: their own text now
    const bool on = m_microphone.on();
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
    if (m_microphone.speechWithdrawn)
        return QStringLiteral("Parole retirée par l'organisation.");
    if (m_microphone.mutedByOrganisers)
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
    MicrophoneEvent event;
    if (!client->speakingAllowed())
        event = MicrophoneEvent::SpeechWithdrawn;
    else if (m_microphone.speechWithdrawn)
        event = MicrophoneEvent::SpeechGivenBack;
    else if (client->mutedByServer())
        event = MicrophoneEvent::ServerMuted;
    else
        return false;
    const voicechat::MicrophoneStep organisers = voicechat::step(m_microphone, event, true);
    if (!organisers.accepted)
        return false;
    m_microphone = organisers.next;
    if (event == MicrophoneEvent::SpeechGivenBack)
        m_speechGivenBackMs = voicechat::monotonicClockMs();
    m_voiceStatus = organisersText();
    if (organisers.send && applyMicrophone)
        m_page.startDetached(reapplyMicrophone(), QStringLiteral("micro rendu par l'organisation"));
    return true;
}

} // namespace twc
