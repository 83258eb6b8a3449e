#include "voice/presence_decision.h"

#include "backend/reply_reading.h"

namespace twc::voicechat {

PresenceReply readPresenceReply(const nlohmann::ordered_json &data, const QString &requestedRoom)
{
    const auto textOr = [&data](std::string_view name, const QString &fallback) {
        const auto *value = backend::member(data, name);
        return value ? backend::textForm(*value) : fallback;
    };
    PresenceReply reply;
    reply.present = backend::isTrue(backend::member(data, "present"));
    reply.room = textOr("room", requestedRoom);
    reply.expectedRoom = textOr("expected_room", requestedRoom);
    reply.sameRoom = backend::isTrue(backend::member(data, "same_room"));
    return reply;
}

PresenceDecision decidePresence(const PresenceReply &reply, bool voiceConnected,
                                const std::optional<QString> &currentRoom)
{
    PresenceDecision decision;
    if (!reply.present)
        return decision;
    decision.room = reply.room;
    if (!voiceConnected) {
        decision.action = PresenceAction::Join;
        return decision;
    }
    // Room names compare exactly: letter case alone makes another room.
    if (currentRoom && *currentRoom != reply.room) {
        decision.action = PresenceAction::Switch;
        decision.from = *currentRoom;
        return decision;
    }
    decision.action = PresenceAction::Stay;
    decision.room = currentRoom.value_or(reply.room);
    decision.expected = reply.expectedRoom;
    decision.sameRoom = reply.sameRoom;
    return decision;
}

QString presenceDetectedText(const QString &room)
{
    return QStringLiteral("Présence Luanti détectée dans ") + room + QStringLiteral(".");
}

QString absentPresenceText() { return QStringLiteral("Luanti non détecté."); }
QString absentVoiceText() { return QStringLiteral("Présence absente."); }
QString waitingForPresenceText() { return QStringLiteral("En attente de détection dans Luanti..."); }

QString switchText(const QString &from, const QString &to)
{
    return QStringLiteral("Bascule voix : ") + from + QStringLiteral(" → ") + to;
}

QString stayText(const PresenceDecision &decision)
{
    if (!decision.sameRoom)
        return QStringLiteral("Room Luanti actuelle : ") + decision.room + QStringLiteral(". Room demandée : ")
               + decision.expected + QStringLiteral(".");
    return voiceJoinedText(decision.room);
}

QString voiceJoinedText(const QString &room)
{
    return QStringLiteral("Voix connectée dans ") + room + QStringLiteral(".");
}

QString failedCheckVoiceText(CheckFailure kind, int failures, const QString &description, bool voiceJoined)
{
    const QString n = QString::number(failures);
    // Only a joined room is kept; without one, saying so would be false.
    const QString kept = voiceJoined ? QStringLiteral(" Voix conservée.") : QString();
    switch (kind) {
    case CheckFailure::Timeout:
        return QStringLiteral("Réseau lent : présence non vérifiée (") + n + QStringLiteral(" échec(s)).") + kept;
    case CheckFailure::Connection:
        return QStringLiteral("Réseau instable : ") + n + QStringLiteral(" échec(s).") + kept;
    case CheckFailure::Other:
        break;
    }
    return QStringLiteral("Erreur suivi room voix (") + n + QStringLiteral(" échec(s)) : ") + description;
}

QString failedCheckStatusText(CheckFailure kind, const QString &description)
{
    switch (kind) {
    case CheckFailure::Timeout:
        return QStringLiteral("Timeout réseau sur voice_presence_status.php. La connexion LiveKit existante n’est pas coupée.");
    case CheckFailure::Connection:
        return QStringLiteral("Erreur socket présence voix : ") + description;
    case CheckFailure::Other:
        break;
    }
    return {};
}

} // namespace twc::voicechat
