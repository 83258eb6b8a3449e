#pragma once

// What an accepted presence reply means for the voice room, decided without any I/O, and
// the texts each outcome shows. The page state applies the decision; the table tests in
// tests/voice/tst_presence_decision.cpp pin every branch.

#include <nlohmann/json.hpp>

#include <QString>

#include <optional>

namespace twc::voicechat {

// The members of an accepted presence reply, as read (missing rooms fall back to the room
// that was asked about).
struct PresenceReply {
    bool present = false;   // only the JSON literal true counts
    QString room;           // where the game sees the player
    QString expectedRoom;   // where the backend expected them
    bool sameRoom = false;  // only the JSON literal true counts
};

PresenceReply readPresenceReply(const nlohmann::ordered_json &data, const QString &requestedRoom);

enum class PresenceAction {
    Absent, // the game does not see the player: nothing changes in voice
    Join,   // no room joined yet: join `room`
    Switch, // joined elsewhere: leave `from`, join `room`
    Stay,   // joined in the player's room (or the reply says nothing new): only texts
};

struct PresenceDecision {
    PresenceAction action = PresenceAction::Absent;
    QString room;     // the player's room (every action but Absent)
    QString from;     // Switch: the room being left
    QString expected; // Stay: the room the backend expected
    bool sameRoom = false;
    bool operator==(const PresenceDecision &) const = default;
};

PresenceDecision decidePresence(const PresenceReply &reply, bool voiceConnected,
                                const std::optional<QString> &currentRoom);

// Texts of the decisions.
QString presenceDetectedText(const QString &room);
QString absentPresenceText();
QString absentVoiceText();
// After a launch, until a check sees the player.
QString waitingForPresenceText();
QString switchText(const QString &from, const QString &to);
// Stay: "Voix connectée dans …" when the backend agrees, else both rooms.
QString stayText(const PresenceDecision &decision);
QString voiceJoinedText(const QString &room);

// Failed checks. `voiceJoined` adds "Voix conservée." where a room is kept.
enum class CheckFailure { Timeout, Connection, Other };
QString failedCheckVoiceText(CheckFailure kind, int failures, const QString &description, bool voiceJoined);
// The status line of a failed check; empty when the kind leaves it unchanged.
QString failedCheckStatusText(CheckFailure kind, const QString &description);

} // namespace twc::voicechat
