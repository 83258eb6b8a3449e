#include "voice/voice_session_state.h"

#include "voice/presence_decision.h"

namespace twc::voicechat {
namespace {

using Kind = VoiceEvent::Kind;
using Phase = VoicePhase;

VoiceStep rejected(const VoiceSessionState &state)
{
    VoiceStep out{state};
    out.accepted = false;
    return out;
}

VoiceStep to(Phase phase, std::optional<QString> room, QString voiceStatus = {})
{
    VoiceStep out{VoiceSessionState{phase, std::move(room)}};
    out.voiceStatus = std::move(voiceStatus);
    return out;
}

// The end of a join attempt; only a session still joining takes it (whoever left or lost
// the room meanwhile has written the texts).
VoiceStep joinEnded(const VoiceSessionState &state, const VoiceEvent &event)
{
    if (state.phase != Phase::Joining)
        return rejected(state);
    VoiceStep out;
    switch (event.kind) {
    case Kind::Joined:
        out = to(Phase::Joined, event.target,
                 event.organisers.isEmpty() ? voiceJoinedText(event.target) : event.organisers);
        out.statusMessage = QStringLiteral("LiveKit connecté : ") + event.target;
        out.presenceStatus = presenceDetectedText(event.target);
        return out;
    case Kind::TokenRefused:
        out = to(Phase::Idle, std::nullopt, QStringLiteral("Erreur token LiveKit : ") + event.text);
        out.statusMessage = event.replyText;
        return out;
    case Kind::TokenIncomplete:
        out = to(Phase::Idle, std::nullopt, QStringLiteral("Réponse LiveKit incomplète."));
        out.statusMessage = event.replyText;
        return out;
    case Kind::AudioUnavailable:
        // The engine keeps the audio device it opened for the life of the process, and one
        // whose sound server went away cannot open on the new server.
        out = to(Phase::WaitingForAudio, std::nullopt,
                 event.audioReturned ? systemAudioNotReopenedText()
                                     : QStringLiteral("Audio du système indisponible : voix en attente."));
        out.statusMessage = QStringLiteral("Erreur connexion LiveKit : ") + event.text;
        return out;
    case Kind::JoinFailed:
        return to(Phase::Idle, std::nullopt, QStringLiteral("Erreur connexion LiveKit : ") + event.text);
    case Kind::NetworkBlocked:
        // The player reads what to do about it; the engine's own words go to the status line.
        out = to(Phase::Idle, std::nullopt, networkBlockedText());
        out.statusMessage = QStringLiteral("Erreur connexion LiveKit : ") + event.text;
        return out;
    default: // JoinAbandoned
        return to(Phase::Idle, std::nullopt);
    }
}

bool joined(Phase phase)
{
    return phase == Phase::Joined || phase == Phase::Reconnecting;
}

} // namespace

QString networkBlockedText()
{
    return QStringLiteral("Connexion voix impossible : le réseau bloque la voix.");
}

QString systemAudioLostText()
{
    return QStringLiteral("Audio du système perdu : voix en attente.");
}

QString systemAudioNotReopenedText()
{
    return QStringLiteral("Audio du système revenu, mais la voix ne peut pas le rouvrir : redémarre le lanceur.");
}

VoiceStep step(const VoiceSessionState &state, const VoiceEvent &event)
{
    switch (event.kind) {
    case Kind::JoinStarted:
        // One join at a time, and none over a room or a leave under way.
        if (state.phase != Phase::Idle && state.phase != Phase::WaitingForAudio)
            return rejected(state);
        return to(Phase::Joining, std::nullopt);
    case Kind::Joined:
    case Kind::TokenRefused:
    case Kind::TokenIncomplete:
    case Kind::AudioUnavailable:
    case Kind::JoinFailed:
    case Kind::NetworkBlocked:
    case Kind::JoinAbandoned:
        return joinEnded(state, event);
    case Kind::SwitchStarted:
        // A switch already under way is not started twice.
        if (!joined(state.phase) || !state.room)
            return rejected(state);
        return to(Phase::Switching, state.room, switchText(*state.room, event.target));
    case Kind::SwitchLeft:
        if (state.phase != Phase::Switching)
            return rejected(state);
        return to(Phase::Idle, std::nullopt);
    case Kind::SwitchLeaveFailed:
        // The failed check wrote its texts; the room stays joined.
        if (state.phase != Phase::Switching)
            return rejected(state);
        return to(Phase::Joined, state.room);
    case Kind::LeaveStarted:
        return to(Phase::Leaving, state.inRoom() ? state.room : std::nullopt);
    case Kind::Left:
        return to(Phase::Idle, std::nullopt, QStringLiteral("Voix déconnectée."));
    case Kind::LeaveFailed: {
        const QString text = QStringLiteral("Erreur déconnexion voix : ") + event.text;
        if (state.phase != Phase::Leaving)
            return to(state.phase, state.room, text);
        return to(state.room ? Phase::Joined : Phase::Idle, state.room, text);
    }
    case Kind::ConnectionLost:
        // A join under way carries on; so does the wait for the system's audio.
        if (state.phase == Phase::Joining || state.phase == Phase::WaitingForAudio)
            return to(state.phase, std::nullopt, QStringLiteral("Connexion voix perdue."));
        return to(Phase::Idle, std::nullopt, QStringLiteral("Connexion voix perdue."));
    case Kind::ReconnectStarted:
        if (state.phase != Phase::Joined)
            return rejected(state);
        return to(Phase::Reconnecting, state.room, QStringLiteral("Reconnexion voix…"));
    case Kind::Reconnected:
        if (state.phase != Phase::Reconnecting)
            return rejected(state);
        return to(Phase::Joined, state.room,
                  QStringLiteral("Voix connectée dans ") + state.room.value_or(QString()) + QStringLiteral("."));
    case Kind::AudioLost:
        return to(Phase::WaitingForAudio, std::nullopt, systemAudioLostText());
    case Kind::AudioBack: {
        const Phase next = state.phase == Phase::WaitingForAudio ? Phase::Idle : state.phase;
        // Only the loss's own text gives way: another says something still true.
        return to(next, state.room,
                  event.text == systemAudioLostText() ? QStringLiteral("Audio du système rétabli.") : QString());
    }
    }
    return rejected(state);
}

} // namespace twc::voicechat
