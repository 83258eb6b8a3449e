// Where the voice session goes on each event, with the texts it shows, how the device
// lists follow the system, and what cuts the microphone: every transition as a table.

#include "voice/device_follow_state.h"
#include "voice/microphone_state.h"
#include "voice/voice_session_state.h"

#include <QTest>

using namespace twc::voicechat;
using Phase = VoicePhase;
using Kind = VoiceEvent::Kind;
using Follow = DeviceFollowEvent::Kind;
using Lists = DeviceFollowState::Lists;
using Pass = DeviceFollowState::Pass;
using Server = DeviceFollowState::SoundServer;

// QTest::addColumn<T>() and QFETCH carry each table value through Qt's meta-type system, so the
// enums used as columns are declared to it here. The macro has to stand at global scope and before
// the first use of the type, which is why these lines come ahead of the anonymous namespace. A new
// enum column needs its own line beside them.
Q_DECLARE_METATYPE(Phase)
Q_DECLARE_METATYPE(Kind)
Q_DECLARE_METATYPE(Follow)
Q_DECLARE_METATYPE(Lists)
Q_DECLARE_METATYPE(Pass)
Q_DECLARE_METATYPE(Server)
Q_DECLARE_METATYPE(MicrophoneEvent)

namespace {
// A null text in a row: the step leaves that text as it is.
const QString kKept;
// Serves in two roles: the text expected when the sound server is lost, and the text handed in
// with AudioBack as the one on show. Sharing one constant keeps the "gives way" rows tied to the
// very text that the loss produces.
const QString kLost = QStringLiteral("Audio du système perdu : voix en attente.");

// A microphone written as its flags: c chosen on, h held for the closed game, m muted by
// the organisers, w speech withdrawn.
MicrophoneState microphone(const char *flags)
{
    // Only the presence of a letter counts, not its place, and an unknown letter is silently
    // ignored. "chm" gives {true, true, true, false} and "" gives four times false. The values are
    // positional, so their order must stay that of the members of MicrophoneState.
    const QByteArray f(flags);
    return {f.contains('c'), f.contains('h'), f.contains('m'), f.contains('w')};
}

// Lets a table cell express "no room", since the columns hold plain strings. Null and empty both
// become nullopt, so a step that answered with a present but empty room would differ from the
// expected value and fail its row.
std::optional<QString> roomOf(const QString &room)
{
    return room.isEmpty() ? std::nullopt : std::optional<QString>(room);
}
} // namespace

// Each table is a pair of slots: Qt Test calls the one ending in _data once to build the rows,
// then runs its namesake once per row. The pairing is by name alone, so both must be renamed
// together. Every runner builds its starting state from the row, so no row depends on the one
// before it.
class VoiceSessionStateTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A row reads left to right as state before, event, then expected outcome. The first seven
    // cells are the input (phase, room, and the event with its details), the last six the result:
    // accepted, next phase, next room and three texts.
    void sessionSteps_data()
    {
        // Columns have to exist before the first row, and each row streams its cells in exactly
        // this order and type. Inserting a column therefore means touching all the rows below as
        // well as the matching QFETCH. Plain literals such as "hall" are stored as QString by Qt
        // Test, so they fit the string columns.
        QTest::addColumn<Phase>("phase");
        QTest::addColumn<QString>("room"); // empty: none
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("organisers");
        QTest::addColumn<bool>("audioReturned");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<Phase>("nextPhase");
        QTest::addColumn<QString>("nextRoom");
        QTest::addColumn<QString>("voiceText");
        QTest::addColumn<QString>("statusText");
        QTest::addColumn<QString>("presenceText");
        // Null like kKept, so the two are equal in value and differ only in what they tell the
        // reader: here "no room" or "no detail given", there "text untouched".
        const QString none;

        // Joins.
        QTest::newRow("idle: a join starts") << Phase::Idle << none << Kind::JoinStarted << "hall" << none << none << false
                                             << true << Phase::Joining << none << kKept << kKept << kKept;
        // WaitingForAudio does not block a join: the same event as from Idle gives the same
        // Joining phase.
        QTest::newRow("waiting for audio: the player may still ask")
            << Phase::WaitingForAudio << none << Kind::JoinStarted << "hall" << none << none << false << true
            << Phase::Joining << none << kKept << kKept << kKept;
        // Refused events still list their full outcome. The next phase and room repeat the
        // starting ones, and the three texts stay untouched.
        QTest::newRow("one join at a time") << Phase::Joining << none << Kind::JoinStarted << "hall" << none << none << false
                                            << false << Phase::Joining << none << kKept << kKept << kKept;
        // A session already in a room changes rooms through SwitchStarted, covered by the
        // hand-over table, and not through a second JoinStarted.
        QTest::newRow("no join over a room") << Phase::Joined << "lobby" << Kind::JoinStarted << "hall" << none << none
                                             << false << false << Phase::Joined << "lobby" << kKept << kKept << kKept;
        QTest::newRow("no join over a leave") << Phase::Leaving << none << Kind::JoinStarted << "hall" << none << none
                                              << false << false << Phase::Leaving << none << kKept << kKept << kKept;
        // The room is empty while joining and is filled only now, from the event's target. All
        // three texts are built from that same name.
        QTest::newRow("joined: room and three texts")
            << Phase::Joining << none << Kind::Joined << "hall" << none << none << false << true << Phase::Joined << "hall"
            << "Voix connectée dans hall." << "LiveKit connecté : hall" << "Présence Luanti détectée dans hall.";
        // A non-empty organisers' text takes the place of "Voix connectée dans hall." only. The
        // room is still entered, and the status and presence texts are those of an ordinary join.
        QTest::newRow("joined without the right to speak: the organisers' text")
            << Phase::Joining << none << Kind::Joined << "hall" << none << "Parole retirée par l'organisation." << false
            << true << Phase::Joined << "hall" << "Parole retirée par l'organisation." << "LiveKit connecté : hall"
            << "Présence Luanti détectée dans hall.";
        // The detail "HTTP 403" goes into the voice text, while the status text shows the server's
        // reply. That reply has no column: the runner supplies "la réponse" for the two token
        // kinds.
        QTest::newRow("token refused") << Phase::Joining << none << Kind::TokenRefused << "hall" << "HTTP 403" << none
                                       << false << true << Phase::Idle << none << "Erreur token LiveKit : HTTP 403"
                                       << "la réponse" << kKept;
        QTest::newRow("token incomplete") << Phase::Joining << none << Kind::TokenIncomplete << "hall" << none << none
                                          << false << true << Phase::Idle << none << "Réponse LiveKit incomplète."
                                          << "la réponse" << kKept;
        // Unlike the other failed joins, this one ends in WaitingForAudio and not in Idle, so that
        // a later AudioBack has a waiting session to release. The short explanation goes to the
        // voice text and the engine's detail to the status text.
        QTest::newRow("no audio: voice waits for it")
            << Phase::Joining << none << Kind::AudioUnavailable << "hall" << "pas de serveur" << none << false << true
            << Phase::WaitingForAudio << none << "Audio du système indisponible : voix en attente."
            << "Erreur connexion LiveKit : pas de serveur" << kKept;
        // Same input as the row above except for audioReturned, which alone changes the voice
        // text. The phase is still WaitingForAudio, but the return has already happened, so the
        // player is told to restart the launcher.
        QTest::newRow("no audio after the sound server came back: restart")
            << Phase::Joining << none << Kind::AudioUnavailable << "hall" << "pas de serveur" << none << true << true
            << Phase::WaitingForAudio << none
            << "Audio du système revenu, mais la voix ne peut pas le rouvrir : redémarre le lanceur."
            << "Erreur connexion LiveKit : pas de serveur" << kKept;
        // For a plain failure the detail is part of the voice text itself and the status text is
        // left alone. Compare the next row, where the detail moves to the status text.
        QTest::newRow("join failed") << Phase::Joining << none << Kind::JoinFailed << "hall" << "refusé" << none << false
                                     << true << Phase::Idle << none << "Erreur connexion LiveKit : refusé" << kKept << kKept;
        QTest::newRow("network blocks the sound: what to do, and the engine's words below")
            << Phase::Joining << none << Kind::NetworkBlocked << "hall" << "wait_pc_connection timed out" << none << false
            << true << Phase::Idle << none << "Connexion voix impossible : le réseau bloque la voix."
            << "Erreur connexion LiveKit : wait_pc_connection timed out" << kKept;
        // The phase still returns to Idle, so a new join can start, even though the player reads
        // nothing about it.
        QTest::newRow("join abandoned: no text") << Phase::Joining << none << Kind::JoinAbandoned << "hall" << none << none
                                                 << false << true << Phase::Idle << none << kKept << kKept << kKept;
        // LeaveStarted may overtake a join that is still running. Accepting its late success would
        // put the player back in "hall" after asking to leave, so the event is refused and the
        // phase stays Leaving.
        QTest::newRow("an outcome after the player left is not taken")
            << Phase::Leaving << none << Kind::Joined << "hall" << none << none << false << false << Phase::Leaving << none
            << kKept << kKept << kKept;
        // The failure arrives once AudioLost has already ended the join. Taking it would replace
        // the text about the lost sound with "coupé" and move the phase from WaitingForAudio to
        // Idle.
        QTest::newRow("a failure after the sound server went keeps its text")
            << Phase::WaitingForAudio << none << Kind::JoinFailed << "hall" << "coupé" << none << false << false
            << Phase::WaitingForAudio << none << kKept << kKept << kKept;

        // Leaves.
        QTest::newRow("leave a room: it is kept until left")
            << Phase::Joined << "lobby" << Kind::LeaveStarted << none << none << none << false << true << Phase::Leaving
            << "lobby" << kKept << kKept << kKept;
        // With no room entered yet, Leaving carries none. That absence matters later, because a
        // failed leave is decided by it.
        QTest::newRow("leave during a join") << Phase::Joining << none << Kind::LeaveStarted << none << none << none
                                             << false << true << Phase::Leaving << none << kKept << kKept << kKept;
        // Only here is the room given up. Between LeaveStarted and Left the state still names
        // "lobby".
        QTest::newRow("left") << Phase::Leaving << "lobby" << Kind::Left << none << none << none << false << true
                              << Phase::Idle << none << "Voix déconnectée." << kKept << kKept;
        // The room kept during Leaving is what allows this return: with "lobby" still in the
        // state, the failure leads to Joined.
        QTest::newRow("a failed leave goes back to the room")
            << Phase::Leaving << "lobby" << Kind::LeaveFailed << none << "délai" << none << false << true << Phase::Joined
            << "lobby" << "Erreur déconnexion voix : délai" << kKept << kKept;
        // Same event and same text as the row above. Without a room there is nothing to return to,
        // so the phase becomes Idle.
        QTest::newRow("a failed leave without a room is idle")
            << Phase::Leaving << none << Kind::LeaveFailed << none << "délai" << none << false << true << Phase::Idle
            << none << "Erreur déconnexion voix : délai" << kKept << kKept;

        // What the server, the network and the engine do.
        QTest::newRow("connection lost in a room") << Phase::Joined << "lobby" << Kind::ConnectionLost << none << none
                                                   << none << false << true << Phase::Idle << none
                                                   << "Connexion voix perdue." << kKept << kKept;
        // A loss is final in either phase: Reconnecting gives the same Idle state without a room
        // as Joined does.
        QTest::newRow("connection lost while reconnecting")
            << Phase::Reconnecting << "lobby" << Kind::ConnectionLost << none << none << none << false << true
            << Phase::Idle << none << "Connexion voix perdue." << kKept << kKept;
        // No room is set while joining, so the lost connection cannot be the one being opened. The
        // text is shown, but the phase must not fall to Idle, or the coming Joined event would
        // find no join to complete.
        QTest::newRow("a left-over client lost during a join: the join goes on")
            << Phase::Joining << none << Kind::ConnectionLost << none << none << none << false << true << Phase::Joining
            << none << "Connexion voix perdue." << kKept << kKept;
        // The room stays in the state while the engine reconnects. Reconnected brings no target of
        // its own and relies on it.
        QTest::newRow("reconnecting") << Phase::Joined << "lobby" << Kind::ReconnectStarted << none << none << none
                                      << false << true << Phase::Reconnecting << "lobby" << "Reconnexion voix…" << kKept
                                      << kKept;
        // Refusing the repeat keeps the text from being set again each time the engine reports the
        // same reconnection.
        QTest::newRow("reconnecting is said once") << Phase::Reconnecting << "lobby" << Kind::ReconnectStarted << none
                                                   << none << none << false << false << Phase::Reconnecting << "lobby"
                                                   << kKept << kKept << kKept;
        // The target is empty here, so "lobby" in the text comes from the state and not from the
        // event.
        QTest::newRow("reconnected") << Phase::Reconnecting << "lobby" << Kind::Reconnected << none << none << none
                                     << false << true << Phase::Joined << "lobby" << "Voix connectée dans lobby."
                                     << kKept << kKept;
        // Reconnected counts only as the end of a Reconnecting phase. From Joined it is refused,
        // so the connected text does not replace whatever is on show.
        QTest::newRow("a room that never reconnected is not said back")
            << Phase::Joined << "lobby" << Kind::Reconnected << none << none << none << false << false << Phase::Joined
            << "lobby" << kKept << kKept << kKept;

        // The system's sound server.
        QTest::newRow("sound server lost in a room") << Phase::Joined << "lobby" << Kind::AudioLost << none << none << none
                                                     << false << true << Phase::WaitingForAudio << none << kLost << kKept
                                                     << kKept;
        // Same outcome as from a joined room: the join is given up, and its late result is then
        // refused, as in the row on a failure after the sound server went.
        QTest::newRow("sound server lost during a join")
            << Phase::Joining << none << Kind::AudioLost << none << none << none << false << true
            << Phase::WaitingForAudio << none << kLost << kKept << kKept;
        // For AudioBack the text cell is the voice text currently on show. It equals the loss's
        // text, so it is out of date and gets replaced.
        QTest::newRow("back, the loss's text shown: it gives way")
            << Phase::WaitingForAudio << none << Kind::AudioBack << none << kLost << none << false << true << Phase::Idle
            << none << "Audio du système rétabli." << kKept << kKept;
        // The phase moves to Idle in both rows. Only the text differs, because "Voix déconnectée."
        // does not speak of the lost sound and must not be overwritten.
        QTest::newRow("back, another text shown: it stays")
            << Phase::WaitingForAudio << none << Kind::AudioBack << none << "Voix déconnectée." << none << false << true
            << Phase::Idle << none << kKept << kKept << kKept;
        // From Joined, the event touches neither phase nor room. It is still accepted, since the
        // outdated loss text has to go.
        QTest::newRow("back while joined again") << Phase::Joined << "lobby" << Kind::AudioBack << none << kLost << none
                                                 << false << true << Phase::Joined << "lobby"
                                                 << "Audio du système rétabli." << kKept << kKept;
    }

    // Runs one row: builds the state and event, calls step() once and compares the whole answer. A
    // failed QCOMPARE ends the row, so accepted comes first: it tells whether the event was taken
    // at all before the details are looked at.
    void sessionSteps()
    {
        // Each QFETCH names its column and must use the type the column was declared with. Qt Test
        // looks both up at run time, so a mismatch stops the test and not the build.
        QFETCH(Phase, phase);
        QFETCH(QString, room);
        QFETCH(Kind, kind);
        QFETCH(QString, target);
        QFETCH(QString, text);
        QFETCH(QString, organisers);
        QFETCH(bool, audioReturned);
        QFETCH(bool, accepted);
        QFETCH(Phase, nextPhase);
        QFETCH(QString, nextRoom);
        QFETCH(QString, voiceText);
        QFETCH(QString, statusText);
        QFETCH(QString, presenceText);
        // Derived from the kind, since only the two token events expect the reply as status text.
        // For the other kinds it is null, so it cannot leak into their expected texts.
        const QString reply = kind == Kind::TokenRefused || kind == Kind::TokenIncomplete ? QStringLiteral("la réponse")
                                                                                          : QString();
        // The held room is left out and so starts empty. This table never holds a second room,
        // which the check on next.held below confirms.
        const VoiceSessionState before{phase, roomOf(room)};
        // The full qualification is needed: the variable being declared is also called step, and
        // its name already hides the function inside its own initialiser.
        const VoiceStep step = twc::voicechat::step(before, VoiceEvent{kind, target, text, reply, organisers, audioReturned});
        QCOMPARE(step.accepted, accepted);
        QCOMPARE(step.next.phase, nextPhase);
        QCOMPARE(step.next.room, roomOf(nextRoom));
        QCOMPARE(step.next.held, std::nullopt);
        // QString treats null and empty as equal, so the comparison of values alone would let ""
        // pass for null. The difference matters here: null leaves the shown text alone, while ""
        // would blank it.
        QCOMPARE(step.voiceStatus.isNull(), voiceText.isNull());
        QCOMPARE(step.voiceStatus, voiceText);
        QCOMPARE(step.statusMessage.isNull(), statusText.isNull());
        QCOMPARE(step.statusMessage, statusText);
        QCOMPARE(step.presenceStatus.isNull(), presenceText.isNull());
        QCOMPARE(step.presenceStatus, presenceText);
        // A refused event must hand back the state it was given, compared as a whole and not only
        // in the fields the row lists.
        if (!accepted)
            QCOMPARE(step.next, before);
    }

    // Hand-overs: the new room is joined beside the old one, which is then held for a
    // moment (silent, microphone off) so that walking back is instant.
    void handOverSteps_data()
    {
        // Same layout as the session table with the held room added before and after. The
        // organisers' text and audioReturned are absent, and the runner passes them as empty and
        // false.
        QTest::addColumn<Phase>("phase");
        QTest::addColumn<QString>("room");
        QTest::addColumn<QString>("held");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<Phase>("nextPhase");
        QTest::addColumn<QString>("nextRoom");
        QTest::addColumn<QString>("nextHeld");
        QTest::addColumn<QString>("voiceText");
        QTest::addColumn<QString>("statusText");
        QTest::addColumn<QString>("presenceText");
        const QString none;
        const QString joinedHall = QStringLiteral("Voix connectée dans hall.");

        // During the hand-over the state names only the old room: "hall" appears in the text but
        // is stored neither as room nor as held. It enters the state with the Joined event.
        QTest::newRow("starts from a joined room: the old room stays")
            << Phase::Joined << "lobby" << none << Kind::SwitchStarted << "hall" << none << true << Phase::Switching
            << "lobby" << none << "Bascule voix : lobby → hall" << kKept << kKept;
        // Reconnecting is enough to start from, as the session still has a room. The reconnection
        // text gives way to that of the hand-over.
        QTest::newRow("starts while the engine reconnects")
            << Phase::Reconnecting << "lobby" << none << Kind::SwitchStarted << "hall" << none << true
            << Phase::Switching << "lobby" << none << "Bascule voix : lobby → hall" << kKept << kKept;
        // The held room is dropped as soon as the switch starts, not when it succeeds. From "hall"
        // with "lobby" held, moving to "garden" leaves "hall" as the room and nothing held, ready
        // to take the held place itself.
        QTest::newRow("a third room: the held one goes")
            << Phase::Joined << "hall" << "lobby" << Kind::SwitchStarted << "garden" << none << true << Phase::Switching
            << "hall" << none << "Bascule voix : hall → garden" << kKept << kKept;
        // The target is already connected as the held room, so a second join is refused.
        // HeldResumed is the event that goes back there.
        QTest::newRow("into the held room: no new join")
            << Phase::Joined << "hall" << "lobby" << Kind::SwitchStarted << "lobby" << none << false << Phase::Joined
            << "hall" << "lobby" << kKept << kKept << kKept;
        // One hand-over at a time, even towards the same target. The first one has to end, by
        // success or failure, before another is accepted.
        QTest::newRow("not started twice") << Phase::Switching << "lobby" << none << Kind::SwitchStarted << "hall" << none
                                           << false << Phase::Switching << "lobby" << none << kKept << kKept << kKept;
        // Without a room there is nothing to switch from. JoinStarted is the way in.
        QTest::newRow("none without a room") << Phase::Idle << none << none << Kind::SwitchStarted << "hall" << none
                                             << false << Phase::Idle << none << none << kKept << kKept << kKept;
        // The old room moves from room to held while the target becomes the room. That is the only
        // difference from Joined after a first join, where nothing is held.
        QTest::newRow("joined: the new room, the old one held, the texts of a join")
            << Phase::Switching << "lobby" << none << Kind::Joined << "hall" << none << true << Phase::Joined << "hall"
            << "lobby" << joinedHall << "LiveKit connecté : hall" << "Présence Luanti détectée dans hall.";
        // A failed hand-over returns to Joined in the old room, where the same failure during a
        // first join returns to Idle. The texts are the same in both tables.
        QTest::newRow("token refused: the old room stays, heard")
            << Phase::Switching << "lobby" << none << Kind::TokenRefused << "hall" << "HTTP 403" << true << Phase::Joined
            << "lobby" << none << "Erreur token LiveKit : HTTP 403" << "la réponse" << kKept;
        QTest::newRow("token incomplete: the old room stays")
            << Phase::Switching << "lobby" << none << Kind::TokenIncomplete << "hall" << none << true << Phase::Joined
            << "lobby" << none << "Réponse LiveKit incomplète." << "la réponse" << kKept;
        QTest::newRow("join failed: the old room stays")
            << Phase::Switching << "lobby" << none << Kind::JoinFailed << "hall" << "refusé" << true << Phase::Joined
            << "lobby" << none << "Erreur connexion LiveKit : refusé" << kKept << kKept;
        QTest::newRow("network blocks the new room: the old room stays")
            << Phase::Switching << "lobby" << none << Kind::NetworkBlocked << "hall" << "timeout" << true
            << Phase::Joined << "lobby" << none << "Connexion voix impossible : le réseau bloque la voix."
            << "Erreur connexion LiveKit : timeout" << kKept;
        // The text set when the switch started is not replaced here, as every text comes back
        // null.
        QTest::newRow("abandoned: the old room stays, no text")
            << Phase::Switching << "lobby" << none << Kind::JoinAbandoned << "hall" << none << true << Phase::Joined
            << "lobby" << none << kKept << kKept << kKept;
        // Losing "lobby" turns the hand-over into an ordinary join: Joining without a room. A
        // following Joined then enters "hall" with nothing held.
        QTest::newRow("the old room lost meanwhile: the join goes on alone")
            << Phase::Switching << "lobby" << none << Kind::ConnectionLost << none << none << true << Phase::Joining
            << none << none << "Connexion voix perdue." << kKept << kKept;
        // Phase stays Joined throughout, with no Joining or Switching in between. Room and held
        // trade places, so the way back to "hall" is just as short, and the texts are those of a
        // fresh join.
        QTest::newRow("back into the held room: instant, rooms swap")
            << Phase::Joined << "hall" << "lobby" << Kind::HeldResumed << "lobby" << none << true << Phase::Joined
            << "lobby" << "hall" << "Voix connectée dans lobby." << "LiveKit connecté : lobby"
            << "Présence Luanti détectée dans lobby.";
        // The target has to match the held room. "garden" does not match "lobby", so neither place
        // changes.
        QTest::newRow("no resume of a room not held")
            << Phase::Joined << "hall" << "lobby" << Kind::HeldResumed << "garden" << none << false << Phase::Joined
            << "hall" << "lobby" << kKept << kKept << kKept;
        // Starting a switch has already dropped the held room, so there is none to resume until
        // the hand-over ends.
        QTest::newRow("no resume during a hand-over")
            << Phase::Switching << "hall" << none << Kind::HeldResumed << "lobby" << none << false << Phase::Switching
            << "hall" << none << kKept << kKept << kKept;
        // The player is not in the held room, so its end clears held and says nothing.
        QTest::newRow("the hold ends: the room stays, quietly")
            << Phase::Joined << "hall" << "lobby" << Kind::HeldLeft << none << none << true << Phase::Joined << "hall"
            << none << kKept << kKept << kKept;
        // Refusing this makes a late or repeated end of the hold harmless to the state.
        QTest::newRow("nothing held: nothing to end")
            << Phase::Joined << "hall" << none << Kind::HeldLeft << none << none << false << Phase::Joined << "hall"
            << none << kKept << kKept << kKept;
        // Only the phase and the text change. The held room survives, so the player can still go
        // back to it afterwards.
        QTest::newRow("the engine's reconnection keeps the held room")
            << Phase::Joined << "hall" << "lobby" << Kind::ReconnectStarted << none << none << true
            << Phase::Reconnecting << "hall" << "lobby" << "Reconnexion voix…" << kKept << kKept;
        // The two rooms are treated differently: held is cleared at once, while "hall" stays until
        // Left, because a failed leave returns to it.
        QTest::newRow("leave leaves both") << Phase::Joined << "hall" << "lobby" << Kind::LeaveStarted << none << none
                                           << true << Phase::Leaving << "hall" << none << kKept << kKept << kKept;
        // Both places are emptied at once, unlike a leave, which keeps the current room for a
        // while.
        QTest::newRow("the sound server's loss leaves both")
            << Phase::Joined << "hall" << "lobby" << Kind::AudioLost << none << none << true << Phase::WaitingForAudio
            << none << none << kLost << kKept << kKept;
        // The held room does not step in for the lost one. The session ends in Idle with both
        // places empty.
        QTest::newRow("the current room lost: the held one goes too")
            << Phase::Joined << "hall" << "lobby" << Kind::ConnectionLost << none << none << true << Phase::Idle << none
            << none << "Connexion voix perdue." << kKept << kKept;
    }

    // Follows the same course as sessionSteps(), with the held room set before the event and
    // compared after it.
    void handOverSteps()
    {
        QFETCH(Phase, phase);
        QFETCH(QString, room);
        QFETCH(QString, held);
        QFETCH(Kind, kind);
        QFETCH(QString, target);
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        QFETCH(Phase, nextPhase);
        QFETCH(QString, nextRoom);
        QFETCH(QString, nextHeld);
        QFETCH(QString, voiceText);
        QFETCH(QString, statusText);
        QFETCH(QString, presenceText);
        const QString reply = kind == Kind::TokenRefused || kind == Kind::TokenIncomplete ? QStringLiteral("la réponse")
                                                                                          : QString();
        // The third value is the held room. An empty cell becomes nullopt, just as for the current
        // room.
        const VoiceSessionState before{phase, roomOf(room), roomOf(held)};
        // No organisers' text and no returned audio in this table, so a Joined event here gives
        // the ordinary connected text.
        const VoiceStep step = twc::voicechat::step(before, VoiceEvent{kind, target, text, reply, {}, false});
        QCOMPARE(step.accepted, accepted);
        QCOMPARE(step.next.phase, nextPhase);
        QCOMPARE(step.next.room, roomOf(nextRoom));
        // Compared in every row, since most mistakes in a hand-over would show here: a room still
        // held after a leave, or one dropped on success.
        QCOMPARE(step.next.held, roomOf(nextHeld));
        QCOMPARE(step.voiceStatus, voiceText);
        QCOMPARE(step.voiceStatus.isNull(), voiceText.isNull());
        QCOMPARE(step.statusMessage, statusText);
        QCOMPARE(step.presenceStatus, presenceText);
        if (!accepted)
            QCOMPARE(step.next, before);
    }

    // What the rest of the page reads of the phase: in a room, or joining.
    void sessionReadings_data()
    {
        // Expected answers of the two readings for each phase. An empty room cell stands for no
        // room at all.
        QTest::addColumn<Phase>("phase");
        QTest::addColumn<QString>("room");
        QTest::addColumn<bool>("inRoom");
        QTest::addColumn<bool>("joining");
        QTest::newRow("idle") << Phase::Idle << "" << false << false;
        QTest::newRow("waiting for audio") << Phase::WaitingForAudio << "" << false << false;
        QTest::newRow("joining") << Phase::Joining << "" << false << true;
        QTest::newRow("joined") << Phase::Joined << "lobby" << true << false;
        QTest::newRow("reconnecting") << Phase::Reconnecting << "lobby" << true << false;
        // A join is under way, yet joining() is false: it tells of a first join only, while the
        // player still has a room during a hand-over.
        QTest::newRow("handing over: still in the old room") << Phase::Switching << "lobby" << true << false;
        // This row and the next share the phase Leaving and differ in the room alone, so inRoom()
        // cannot be answered from the phase by itself.
        QTest::newRow("leaving a room: in it until left") << Phase::Leaving << "lobby" << true << false;
        QTest::newRow("leaving a join") << Phase::Leaving << "" << false << false;
    }

    void sessionReadings()
    {
        QFETCH(Phase, phase);
        QFETCH(QString, room);
        QFETCH(bool, inRoom);
        QFETCH(bool, joining);
        // The readings are taken from a state built directly, without going through step(), so
        // they are checked apart from the transitions.
        const VoiceSessionState state{phase, roomOf(room)};
        QCOMPARE(state.inRoom(), inRoom);
        QCOMPARE(state.joining(), joining);
    }

    // Three parts of the state are followed side by side: whether the lists are current, whether a
    // pass is running, and what became of the sound server. Each row gives all three before and
    // after, so an event that disturbs a part it should leave alone is caught.
    void followSteps_data()
    {
        QTest::addColumn<Lists>("lists");
        QTest::addColumn<Pass>("pass");
        QTest::addColumn<Server>("server");
        QTest::addColumn<Follow>("kind");
        QTest::addColumn<bool>("inVoice");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<Lists>("nextLists");
        QTest::addColumn<Pass>("nextPass");
        QTest::addColumn<Server>("nextServer");
        // Two orders to the caller and not part of the state: runPass asks it to run a pass now,
        // rejoin to enter voice again.
        QTest::addColumn<bool>("runPass");
        QTest::addColumn<bool>("rejoin");

        // Watching makes the lists Stale and not Current: changes made before the watch were not
        // seen, so only a listing made from now on can count.
        QTest::newRow("first watch: lists not yet current")
            << Lists::Unwatched << Pass::None << Server::Present << Follow::Watched << false << true << Lists::Stale
            << Pass::None << Server::Present << false << false;
        QTest::newRow("watched once") << Lists::Current << Pass::None << Server::Present << Follow::Watched << false
                                      << false << Lists::Current << Pass::None << Server::Present << false << false;
        // Accepted although nothing changes. With no one watching, the lists could become outdated
        // unnoticed, so they are not marked Current.
        QTest::newRow("a listing nobody follows stays unwatched")
            << Lists::Unwatched << Pass::None << Server::Present << Follow::Listed << false << true << Lists::Unwatched
            << Pass::None << Server::Present << false << false;
        QTest::newRow("a followed listing is current") << Lists::Stale << Pass::None << Server::Present << Follow::Listed
                                                       << false << true << Lists::Current << Pass::None << Server::Present
                                                       << false << false;
        // The failure touches only the lists. The pass stays Running, and PassDone is what ends
        // it.
        QTest::newRow("a failed listing: the next join lists again")
            << Lists::Current << Pass::Running << Server::Present << Follow::ListingFailed << false << true
            << Lists::Stale << Pass::Running << Server::Present << false << false;
        // The only case in which a change itself sets runPass: no pass was running.
        QTest::newRow("a change starts a pass") << Lists::Current << Pass::None << Server::Present << Follow::PassAsked
                                                << false << true << Lists::Current << Pass::Running << Server::Present
                                                << true << false;
        // runPass stays false so that two passes never overlap. The change is remembered as Again
        // and served when the running pass is done.
        QTest::newRow("a change during a pass asks for one more")
            << Lists::Current << Pass::Running << Server::Present << Follow::PassAsked << false << true << Lists::Current
            << Pass::Again << Server::Present << false << false;
        // Again does not count. Three changes in a row from None give Running, Again, Again; the
        // first PassDone then starts one more pass and the second ends it, so two passes cover
        // three changes.
        QTest::newRow("many changes during a pass: one more")
            << Lists::Current << Pass::Again << Server::Present << Follow::PassAsked << false << true << Lists::Current
            << Pass::Again << Server::Present << false << false;
        // The owed pass starts here. The state returns to Running and not to None, so a change
        // during this second pass is remembered too.
        QTest::newRow("a pass asked again goes round") << Lists::Current << Pass::Again << Server::Present
                                                       << Follow::PassDone << false << true << Lists::Current
                                                       << Pass::Running << Server::Present << true << false;
        QTest::newRow("the last pass ends") << Lists::Current << Pass::Running << Server::Present << Follow::PassDone
                                            << false << true << Lists::Current << Pass::None << Server::Present << false
                                            << false;
        // The owed pass is dropped as well: Again goes straight to None without runPass.
        QTest::newRow("a page gone stops the passes") << Lists::Current << Pass::Again << Server::Present
                                                      << Follow::PassStopped << false << true << Lists::Current
                                                      << Pass::None << Server::Present << false << false;
        // Whether the player was in voice is written into the state at the moment of the loss,
        // because the decision to join again is taken only when the sound returns.
        QTest::newRow("sound lost in voice: lists no longer current")
            << Lists::Current << Pass::None << Server::Present << Follow::SoundLost << true << true << Lists::Stale
            << Pass::None << Server::LostInVoice << false << false;
        // A loss is accepted after a return as well, so the cycle can repeat. Unwatched lists stay
        // Unwatched, as there was nothing current to make Stale.
        QTest::newRow("sound lost out of voice") << Lists::Unwatched << Pass::None << Server::Returned
                                                 << Follow::SoundLost << false << true << Lists::Unwatched << Pass::None
                                                 << Server::LostOutOfVoice << false << false;
        // This event says "not in voice", while the state says LostInVoice. Accepting it would
        // overwrite that record, and the return would no longer ask to join again.
        QTest::newRow("a second loss is not taken") << Lists::Stale << Pass::None << Server::LostInVoice
                                                    << Follow::SoundLost << false << false << Lists::Stale << Pass::None
                                                    << Server::LostInVoice << false << false;
        // inVoice is false in this event, yet rejoin is true: the answer comes from LostInVoice.
        // The lists stay Stale until a new listing.
        QTest::newRow("back after a loss in voice: join again")
            << Lists::Stale << Pass::None << Server::LostInVoice << Follow::SoundBack << false << true << Lists::Stale
            << Pass::None << Server::Returned << false << true;
        // Same event as above with the other record of the loss, and rejoin stays false, so a
        // player who was not in voice is not brought into it.
        QTest::newRow("back after a loss out of voice") << Lists::Stale << Pass::None << Server::LostOutOfVoice
                                                        << Follow::SoundBack << false << true << Lists::Stale
                                                        << Pass::None << Server::Returned << false << false;
        // Returned lasts until a room is joined, which shows that the sound works again. Only then
        // does the server count as Present.
        QTest::newRow("a room joined after the return") << Lists::Current << Pass::None << Server::Returned
                                                        << Follow::VoiceJoined << false << true << Lists::Current
                                                        << Pass::None << Server::Present << false << false;
    }

    // Runs one row of the table. The two orders are compared last, after the three parts of the
    // state.
    void followSteps()
    {
        QFETCH(Lists, lists);
        QFETCH(Pass, pass);
        QFETCH(Server, server);
        QFETCH(Follow, kind);
        QFETCH(bool, inVoice);
        QFETCH(bool, accepted);
        QFETCH(Lists, nextLists);
        QFETCH(Pass, nextPass);
        QFETCH(Server, nextServer);
        QFETCH(bool, runPass);
        QFETCH(bool, rejoin);
        // Qualified for the same reason as in the session runner: the local variable hides the
        // function of the same name.
        const DeviceFollowStep step = twc::voicechat::step(DeviceFollowState{lists, pass, server}, {kind, inVoice});
        QCOMPARE(step.accepted, accepted);
        QCOMPARE(step.next.lists, nextLists);
        QCOMPARE(step.next.pass, nextPass);
        QCOMPARE(step.next.server, nextServer);
        QCOMPARE(step.runPass, runPass);
        QCOMPARE(step.rejoin, rejoin);
    }

    void microphoneSteps_data()
    {
        // States are written as flag letters and turned into a MicrophoneState by the runner. An
        // empty cell means that all four flags are off, which is a full state and not a missing
        // value.
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<MicrophoneEvent>("event");
        QTest::addColumn<bool>("inRoom");
        QTest::addColumn<QByteArray>("after"); // empty with accepted false: unchanged
        QTest::addColumn<bool>("accepted");
        // In these rows send is true when the flags change to or from exactly "c". ServerMuted and
        // SpeechWithdrawn are the exceptions: they change the state without anything to send.
        QTest::addColumn<bool>("send");
        using E = MicrophoneEvent;
        // The QByteArray wrapper is required: Qt Test stores a bare string literal as QString,
        // which would not match the column's type.
        QTest::newRow("press turns a live microphone off") << QByteArray("c") << E::Pressed << true << QByteArray("") << true << true;
        QTest::newRow("press turns it back on") << QByteArray("") << E::Pressed << true << QByteArray("c") << true << true;
        // Outside a room the choice is not even recorded: "c" stays "c".
        QTest::newRow("press without a room does nothing") << QByteArray("c") << E::Pressed << false << QByteArray("c") << false << false;
        // A press can undo the hold and the organisers' mute, as the next two rows show, but not a
        // withdrawn right.
        QTest::newRow("press cannot beat a withdrawn right") << QByteArray("cw") << E::Pressed << true << QByteArray("cw") << false << false;
        // A press reverses what the player actually has, not the c flag. The microphone is chosen
        // on but held, so the press removes h and keeps c. Simply flipping c would leave it
        // silent.
        QTest::newRow("press undoes the closed game's hold") << QByteArray("ch") << E::Pressed << true << QByteArray("c") << true << true;
        QTest::newRow("press undoes the organisers' mute") << QByteArray("cm") << E::Pressed << true << QByteArray("c") << true << true;
        QTest::newRow("closed game cuts a live microphone") << QByteArray("c") << E::GameClosed << true << QByteArray("ch") << true << true;
        // No hold is recorded for a microphone that is already off, so the game's return has
        // nothing to undo and cannot open what the player had closed.
        QTest::newRow("closed game leaves a muted one alone") << QByteArray("") << E::GameClosed << true << QByteArray("") << false << false;
        QTest::newRow("closed game outside a room") << QByteArray("c") << E::GameClosed << false << QByteArray("c") << false << false;
        // The hold is already there, so the repeat sends nothing a second time.
        QTest::newRow("closed game twice") << QByteArray("ch") << E::GameClosed << true << QByteArray("ch") << false << false;
        QTest::newRow("game back opens the held microphone") << QByteArray("ch") << E::GameBack << true << QByteArray("c") << true << true;
        // Each cause of silence is lifted separately. h goes, m still keeps the microphone closed,
        // and with no change in the result nothing is sent.
        QTest::newRow("game back keeps the organisers' mute") << QByteArray("chm") << E::GameBack << true << QByteArray("cm") << true << false;
        QTest::newRow("game back without a hold") << QByteArray("c") << E::GameBack << true << QByteArray("c") << false << false;
        QTest::newRow("server mute: nothing to send") << QByteArray("c") << E::ServerMuted << true << QByteArray("cm") << true << false;
        // The mute is not added on top of a withdrawn right: the state stays "cw" and the event is
        // refused.
        QTest::newRow("server mute while withdrawn") << QByteArray("cw") << E::ServerMuted << true << QByteArray("cw") << false << false;
        QTest::newRow("right withdrawn") << QByteArray("c") << E::SpeechWithdrawn << true << QByteArray("cw") << true << false;
        QTest::newRow("right withdrawn twice") << QByteArray("cw") << E::SpeechWithdrawn << true << QByteArray("cw") << false << false;
        // Giving the right back clears w and m together. What remains is the player's own choice,
        // c, so the microphone opens and this has to be sent.
        QTest::newRow("right given back: the player's choice, on") << QByteArray("cmw") << E::SpeechGivenBack << true << QByteArray("c") << true << true;
        // The same event with c absent: the right returns, but the microphone stays closed.
        QTest::newRow("right given back: the player's choice, off") << QByteArray("w") << E::SpeechGivenBack << true << QByteArray("") << true << false;
        // The hold is not the organisers' to lift. h stays, and only GameBack or a press removes
        // it.
        QTest::newRow("right given back, game still closed") << QByteArray("chw") << E::SpeechGivenBack << true << QByteArray("ch") << true << false;
        QTest::newRow("right given back that was never taken") << QByteArray("c") << E::SpeechGivenBack << true << QByteArray("c") << false << false;
    }

    // Runs one row. The result variable is called next, so step() is not hidden here and needs no
    // qualification.
    void microphoneSteps()
    {
        QFETCH(QByteArray, before);
        QFETCH(MicrophoneEvent, event);
        QFETCH(bool, inRoom);
        QFETCH(QByteArray, after);
        QFETCH(bool, accepted);
        QFETCH(bool, send);
        const MicrophoneStep next = step(microphone(before.constData()), event, inRoom);
        QCOMPARE(next.accepted, accepted);
        QCOMPARE(next.send, send);
        // Compares the complete state, so a flag changed by mistake fails the row even when
        // accepted and send are right.
        QVERIFY(next.next == microphone(after.constData()));
        // Whatever happened, a withdrawn right never lets the microphone send.
        QVERIFY(!(next.next.speechWithdrawn && next.next.on()));
    }
};

// Runs the tests with a core application and no GUI, so no display is needed. The .moc include
// after it is required because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(VoiceSessionStateTest)
#include "tst_voice_session_state.moc"
