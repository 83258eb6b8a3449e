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

VoiceStep to(Phase phase, std::optional<QString> room, QString voiceStatus = {}, std::optional<QString> held = {})
{
    VoiceStep out{VoiceSessionState{phase, std::move(room), std::move(held)}};
    out.voiceStatus = std::move(voiceStatus);
    return out;
}

// A hand-over's join ended without the new room: the player stays where they are, heard
// and speaking, and reads why.
VoiceStep handOverFailed(const VoiceSessionState &state, const VoiceEvent &event)
{
    VoiceStep out = to(Phase::Joined, state.room);
    switch (event.kind) {
    case Kind::TokenRefused:
        out.voiceStatus = QStringLiteral("Erreur token LiveKit : ") + event.text;
        out.statusMessage = event.replyText;
        break;
    case Kind::TokenIncomplete:
        out.voiceStatus = QStringLiteral("Réponse LiveKit incomplète.");
        out.statusMessage = event.replyText;
        break;
    case Kind::NetworkBlocked:
        out.voiceStatus = networkBlockedText();
        out.statusMessage = QStringLiteral("Erreur connexion LiveKit : ") + event.text;
        break;
    case Kind::AudioUnavailable:
    case Kind::JoinFailed:
        out.voiceStatus = QStringLiteral("Erreur connexion LiveKit : ") + event.text;
        break;
    default: // JoinAbandoned
        break;
    }
    return out;
}

// The end of a join attempt; only a session still joining (or handing over) takes it
// (whoever left or lost the room meanwhile has written the texts).
VoiceStep joinEnded(const VoiceSessionState &state, const VoiceEvent &event)
{
    if (state.phase == Phase::Switching && event.kind != Kind::Joined)
        return handOverFailed(state, event);
    if (state.phase != Phase::Joining && state.phase != Phase::Switching)
        return rejected(state);
    VoiceStep out;
    switch (event.kind) {
    case Kind::Joined:
        // A hand-over keeps the room it came from beside the new one, held.
        out = to(Phase::Joined, event.target,
                 event.organisers.isEmpty() ? voiceJoinedText(event.target) : event.organisers,
                 state.phase == Phase::Switching ? state.room : std::nullopt);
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
        // A switch already under way is not started twice; one into the held room resumes
        // it instead. A held room goes: at most two rooms at once.
        if (!joined(state.phase) || !state.room || state.held == event.target || state.room == event.target)
            return rejected(state);
        return to(Phase::Switching, state.room, switchText(*state.room, event.target));
    case Kind::HeldResumed: {
        if (!joined(state.phase) || !state.room || state.held != event.target)
            return rejected(state);
        VoiceStep out = to(Phase::Joined, event.target, event.organisers.isEmpty() ? voiceJoinedText(event.target) : event.organisers,
                           state.room);
        out.statusMessage = QStringLiteral("LiveKit connecté : ") + event.target;
        out.presenceStatus = presenceDetectedText(event.target);
        return out;
    }
    case Kind::HeldLeft:
        if (!state.held)
            return rejected(state);
        return to(state.phase, state.room);
    case Kind::LeaveStarted:
        // Leaving leaves the held room too.
        return to(Phase::Leaving, state.inRoom() ? state.room : std::nullopt);
    case Kind::Left:
        return to(Phase::Idle, std::nullopt, QStringLiteral("Voix déconnectée."));
    case Kind::LeaveFailed: {
        const QString text = QStringLiteral("Erreur déconnexion voix : ") + event.text;
        if (state.phase != Phase::Leaving)
            return to(state.phase, state.room, text, state.held);
        return to(state.room ? Phase::Joined : Phase::Idle, state.room, text);
    }
    case Kind::ConnectionLost:
        // A join under way carries on; so does the wait for the system's audio, and the
        // join of a hand-over, which is now only a join.
        if (state.phase == Phase::Joining || state.phase == Phase::WaitingForAudio)
            return to(state.phase, std::nullopt, QStringLiteral("Connexion voix perdue."));
        if (state.phase == Phase::Switching)
            return to(Phase::Joining, std::nullopt, QStringLiteral("Connexion voix perdue."));
        return to(Phase::Idle, std::nullopt, QStringLiteral("Connexion voix perdue."));
    case Kind::ReconnectStarted:
        if (state.phase != Phase::Joined)
            return rejected(state);
        return to(Phase::Reconnecting, state.room, QStringLiteral("Reconnexion voix…"), state.held);
    case Kind::Reconnected:
        if (state.phase != Phase::Reconnecting)
            return rejected(state);
        return to(Phase::Joined, state.room,
                  QStringLiteral("Voix connectée dans ") + state.room.value_or(QString()) + QStringLiteral("."), state.held);
    case Kind::AudioLost:
        return to(Phase::WaitingForAudio, std::nullopt, systemAudioLostText());
    case Kind::AudioBack: {
        const Phase next = state.phase == Phase::WaitingForAudio ? Phase::Idle : state.phase;
        // Only the loss's own text gives way: another says something still true.
        return to(next, state.room,
                  event.text == systemAudioLostText() ? QStringLiteral("Audio du système rétabli.") : QString(), state.held);
    }
    }
    return rejected(state);
}

} // namespace twc::voicechat
