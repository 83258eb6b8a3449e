// Push-to-talk as a table: where each event takes the state, what it asks of the part
// (tail timer, mute, save), and whether the microphone sends; then the key names shown and
// the names Windows' raw keys get.

#include "voice/keys/key_names.h"
#include "voice/keys/push_to_talk_state.h"

#include <QTest>

using namespace twc::hotkeys;
using Kind = PushToTalkEvent::Kind;
using Mode = MicrophoneMode;

// Checks pure functions with Qt Test tables, so no timer, window, keyboard or call takes part. The
// step table builds its states as copies of one push-to-talk baseline, hands a state and an event
// to step(), and compares the returned state and its requests with the row. Qt Test runs each slot
// once per row of the slot whose name adds _data. The other two tables check the label shown for a
// stored key name and the name made from a Windows key event. The metatype declarations let states
// and events travel through the table columns.
Q_DECLARE_METATYPE(PushToTalkState)
Q_DECLARE_METATYPE(PushToTalkEvent)

namespace {

// A readable form, so that a failing row shows the whole state.
QString describe(const PushToTalkState &s)
{
    // The text is filled in three passes: the overload taking several strings fills %1 to %4 at
    // once, the integer takes %5, and the last strings take %6 to %8. The baseline with the key
    // down reads "ptt keys:yes talk:F9 mute:m choosing:", the role's number, then " talkHeld".
    // Flags that are off add nothing.
    return QStringLiteral("%1 keys:%2 talk:%3 mute:%4 choosing:%5%6%7%8")
        .arg(s.mode == Mode::PushToTalk ? "ptt" : s.mode == Mode::VoiceActivation ? "voice" : "always", s.keysAvailable ? "yes" : "no", s.talkKey, s.muteKey)
        .arg(int(s.choosing))
        .arg(s.talkHeld ? " talkHeld" : "", s.muteHeld ? " muteHeld" : "", s.tail ? " tail" : "");
}

// The state most rows start from: push-to-talk on F9, mute on m, keys heard.
PushToTalkState ptt()
{
    PushToTalkState s;
    s.mode = Mode::PushToTalk;
    s.keysAvailable = true;
    s.talkKey = QStringLiteral("F9");
    s.muteKey = QStringLiteral("m");
    return s;
}

// Takes the state by value, so the caller's baseline stays intact and one row cannot affect
// another. The callable must take its argument by reference, or its change is lost.
PushToTalkState with(PushToTalkState s, auto change)
{
    change(s);
    return s;
}

PushToTalkEvent pressed(const QString &key) { return {Kind::KeyPressed, key}; }
PushToTalkEvent released(const QString &key) { return {Kind::KeyReleased, key}; }
PushToTalkEvent just(Kind kind) { return {kind}; }
// Events are filled by position: kind, talk or pressed key, mute key, mode, role. The two empty
// braces skip the keys to reach the mode.
PushToTalkEvent chooseMode(Mode mode) { return {Kind::ModeChosen, {}, {}, mode}; }
// AlwaysOn only fills the place before the role. The row "a choice starts" shows that step() does
// not apply it: the state stays in push-to-talk.
PushToTalkEvent choice(KeyRole role) { return {Kind::ChoiceStarted, {}, {}, Mode::AlwaysOn, role}; }
PushToTalkEvent chosen(KeyRole role, const QString &key) { return {Kind::KeyChosen, key, {}, Mode::AlwaysOn, role}; }

} // namespace

class PushToTalkStateTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void steps_data()
    {
        // Names and types here must match the QFETCH lines in steps(), and each row must stream
        // its values in this column order.
        QTest::addColumn<PushToTalkState>("state");
        QTest::addColumn<PushToTalkEvent>("event");
        QTest::addColumn<PushToTalkState>("next");
        QTest::addColumn<bool>("transmitting");
        QTest::addColumn<QString>("asked"); // letters: s start tail, t stop tail, m toggle mute, w save

        const PushToTalkState base = ptt();
        const auto held = with(base, [](auto &s) { s.talkHeld = true; });
        const auto tail = with(base, [](auto &s) { s.tail = true; });
        const auto always = with(base, [](auto &s) { s.mode = Mode::AlwaysOn; });
        // Push-to-talk stays chosen although no key can be heard. In this state transmitting() is
        // expected to be true, as no press could ever open the microphone.
        const auto noKeys = with(base, [](auto &s) { s.keysAvailable = false; });

        // Push-to-talk itself.
        QTest::newRow("silent until the key") << base << pressed("a") << base << false << "";
        QTest::newRow("the key sends") << base << pressed("F9") << held << true << "";
        QTest::newRow("a repeat changes nothing") << held << pressed("F9") << held << true << "";
        // The hold turns into the tail: talkHeld goes off, tail goes on, and transmission
        // continues until TailElapsed arrives.
        QTest::newRow("release: the tail still sends") << held << released("F9") << tail << true << "s";
        QTest::newRow("the tail ends in silence") << tail << just(Kind::TailElapsed) << base << false << "";
        // Without the stop request, the timer of the earlier release would keep running under the
        // new press.
        QTest::newRow("pressed again during the tail: it stops, the key holds")
            << tail << pressed("F9") << held << true << "t";
        // A timeout may arrive after the key is down again. With tail already off, it must not end
        // the hold.
        QTest::newRow("a late tail while held stays held")
            << held << just(Kind::TailElapsed) << held << true << "";
        // The tail depends on talkHeld, not on the key's name alone, so a release without a known
        // press sends nothing.
        QTest::newRow("a release never pressed starts no tail") << base << released("F9") << base << false << "";
        QTest::newRow("another key's release leaves the key held") << held << released("a") << held << true << "";
        QTest::newRow("no key chosen: nothing sends")
            << with(base, [](auto &s) { s.talkKey.clear(); }) << pressed("F9")
            << with(base, [](auto &s) { s.talkKey.clear(); }) << false << "";
        // windowsKeyName() gives an empty name for a filler event. Compared as plain text it would
        // equal an unset talk key and open the microphone.
        QTest::newRow("an empty name matches no empty key")
            << with(base, [](auto &s) { s.talkKey.clear(); }) << pressed("")
            << with(base, [](auto &s) { s.talkKey.clear(); }) << false << "";

        // Mute key, in both modes.
        QTest::newRow("mute toggles on press") << base << pressed("m") << with(base, [](auto &s) { s.muteHeld = true; })
                                               << false << "m";
        // Key repeat delivers more presses while the key is down. muteHeld absorbs them, otherwise
        // the microphone would flip on and off.
        QTest::newRow("a held mute key toggles once")
            << with(base, [](auto &s) { s.muteHeld = true; }) << pressed("m")
            << with(base, [](auto &s) { s.muteHeld = true; }) << false << "";
        QTest::newRow("mute released") << with(base, [](auto &s) { s.muteHeld = true; }) << released("m") << base << false
                                       << "";
        // The tail ends at once, so transmission is already false in the next state, without
        // waiting for the timer.
        QTest::newRow("the mute key during a tail ends it")
            << tail << pressed("m") << with(base, [](auto &s) { s.muteHeld = true; }) << false << "tm";
        // transmitting() stays true because the mute itself is not in this state. step() only asks
        // for a toggle, and its caller has to carry it out.
        QTest::newRow("mute in Toujours actif") << always << pressed("m")
                                                << with(always, [](auto &s) { s.muteHeld = true; }) << true << "m";

        // Modes.
        QTest::newRow("Toujours actif sends without a key") << always << pressed("a") << always << true << "";
        QTest::newRow("Toujours actif: a release starts no tail")
            << with(always, [](auto &s) { s.talkHeld = true; }) << released("F9") << always << true << "";
        QTest::newRow("to push-to-talk: silent at once, saved") << always << chooseMode(Mode::PushToTalk) << base << false
                                                                << "w";
        // The hold is kept outside push-to-talk too, which is why a key already down counts as
        // soon as the mode changes.
        QTest::newRow("to push-to-talk with the key down: it sends")
            << with(always, [](auto &s) { s.talkHeld = true; }) << chooseMode(Mode::PushToTalk) << held << true << "w";
        // Both the timer request and the flag matter here: a leftover tail would show up again on
        // a return to push-to-talk.
        QTest::newRow("to Toujours actif during a tail: no tail left")
            << tail << chooseMode(Mode::AlwaysOn) << always << true << "tw";
        QTest::newRow("the same mode again is not saved") << base << chooseMode(Mode::PushToTalk) << base << false << "";
        // Voice activation: the recording's gate decides, no key does.
        const auto voice = with(base, [](auto &s) { s.mode = Mode::VoiceActivation; });
        QTest::newRow("to voice activation: sends, saved") << base << chooseMode(Mode::VoiceActivation) << voice << true << "w";
        QTest::newRow("to voice activation during a tail: no tail left")
            << tail << chooseMode(Mode::VoiceActivation) << voice << true << "tw";
        QTest::newRow("voice activation: a talk key's release starts no tail")
            << with(voice, [](auto &s) { s.talkHeld = true; }) << released("F9") << voice << true << "";
        // As in Toujours actif, the toggle is only requested, so transmitting() stays true.
        QTest::newRow("voice activation: the mute key toggles") << voice << pressed("m")
                                                               << with(voice, [](auto &s) { s.muteHeld = true; }) << true << "m";
        QTest::newRow("voice activation needs no keys")
            << with(noKeys, [](auto &s) { s.mode = Mode::VoiceActivation; }) << pressed("a")
            << with(noKeys, [](auto &s) { s.mode = Mode::VoiceActivation; }) << true << "";
        QTest::newRow("from voice activation to push-to-talk: silent") << voice << chooseMode(Mode::PushToTalk) << base
                                                                       << false << "w";

        // Where no keys can be heard.
        QTest::newRow("no keys: the microphone sends as before") << noKeys << pressed("a") << noKeys << true << "";
        QTest::newRow("keys lost while held: silence now, not a tail forever")
            << held << just(Kind::KeysLost) << noKeys << true << "";
        // Here a timer is running and has to be stopped. In the row with the key held there is
        // none, so nothing is asked.
        QTest::newRow("keys lost during a tail") << tail << just(Kind::KeysLost) << noKeys << true << "t";
        // The choice is dropped too, since the press it waits for can no longer be heard.
        QTest::newRow("keys lost while choosing") << with(base, [](auto &s) { s.choosing = KeyRole::Talk; })
                                                  << just(Kind::KeysLost) << noKeys << true << "";
        // Mode and both key names survive the loss, so push-to-talk resumes as it was, silent
        // until a press.
        QTest::newRow("keys back") << noKeys << just(Kind::KeysAvailable) << base << false << "";
        QTest::newRow("no choice without keys") << noKeys << choice(KeyRole::Talk) << noKeys << true << "";

        // Choosing a key by pressing it.
        const auto choosingTalk = with(base, [](auto &s) { s.choosing = KeyRole::Talk; });
        const auto choosingMute = with(base, [](auto &s) { s.choosing = KeyRole::Mute; });
        QTest::newRow("a choice starts") << base << choice(KeyRole::Talk) << choosingTalk << false << "";
        // The press is used up by the choice: talkHeld stays off, so choosing a key never opens
        // the microphone.
        QTest::newRow("the pressed key is chosen, not sent")
            << choosingTalk << pressed("space") << with(base, [](auto &s) { s.talkKey = "space"; }) << false << "w";
        // Pressing the current key again ends the choice with the same keys, yet still asks for a
        // save. A KeyChosen event with an unchanged key does not.
        QTest::newRow("the old key no longer sends while choosing")
            << choosingTalk << pressed("F9") << base << false << "w";
        QTest::newRow("the chosen key's release starts no tail")
            << with(base, [](auto &s) { s.talkKey = "space"; }) << released("space")
            << with(base, [](auto &s) { s.talkKey = "space"; }) << false << "";
        QTest::newRow("a key the game uses is allowed")
            << choosingTalk << pressed("w") << with(base, [](auto &s) { s.talkKey = "w"; }) << false << "w";
        // Escape is taken as cancel before it can count as a key, so it cannot be chosen by
        // pressing it. Nothing changed, so nothing is saved.
        QTest::newRow("Escape cancels and keeps the key") << choosingTalk << pressed("Escape") << base << false << "";
        QTest::newRow("cancelled by the card") << choosingMute << just(Kind::ChoiceCancelled) << base << false << "";
        QTest::newRow("releases do not choose") << choosingMute << released("x") << choosingMute << false << "";
        QTest::newRow("the mute key chosen")
            << choosingMute << pressed("Pause") << with(base, [](auto &s) { s.muteKey = "Pause"; }) << false << "w";
        // One key never serves both roles. The newest choice wins: F9 moves to mute and the talk
        // key becomes empty.
        QTest::newRow("the talk key taken as mute key: talk has none")
            << choosingMute << pressed("F9") << with(base, [](auto &s) { s.muteKey = "F9"; s.talkKey.clear(); }) << false
            << "w";
        // The hold must end here: the later release of F9 no longer matches the talk key x, so
        // talkHeld would stay on for good.
        QTest::newRow("a choice while holding the key: the hold ends without a tail")
            << with(held, [](auto &s) { s.choosing = KeyRole::Talk; }) << pressed("x")
            << with(base, [](auto &s) { s.talkKey = "x"; }) << false << "w";
        // KeyChosen brings the name directly, without a press, and also ends the waiting choice.
        // The name may be a combination.
        QTest::newRow("the desktop's dialog binds a key")
            << choosingTalk << chosen(KeyRole::Talk, "Ctrl+F9") << with(base, [](auto &s) { s.talkKey = "Ctrl+F9"; })
            << false << "w";
        QTest::newRow("the desktop binds the same key again: not saved")
            << base << chosen(KeyRole::Talk, "F9") << base << false << "";

        // The restore.
        QTest::newRow("restored") << with(base, [](auto &s) { s.mode = Mode::AlwaysOn; s.talkKey.clear(); s.muteKey.clear(); })
                                  << PushToTalkEvent{Kind::Restored, "F9", "m", Mode::PushToTalk} << base << false << "";
        // With F9 given for both roles, the mute key ends up empty, not back at its former m. A
        // live choice resolves the clash the other way, in favour of the newest role.
        QTest::newRow("restored with one key for both: talk keeps it")
            << always << PushToTalkEvent{Kind::Restored, "F9", "F9", Mode::PushToTalk}
            << with(base, [](auto &s) { s.muteKey.clear(); }) << false << "";
    }

    void steps()
    {
        QFETCH(PushToTalkState, state);
        QFETCH(PushToTalkEvent, event);
        QFETCH(PushToTalkState, next);
        QFETCH(bool, transmitting);
        QFETCH(QString, asked);

        const PushToTalkStep out = step(state, event);
        // Comparing the texts makes a failure readable, but a state field that describe() leaves
        // out is not checked. A new field has to be added there as well.
        QCOMPARE(describe(out.next), describe(next));
        QCOMPARE(out.next.transmitting(), transmitting);
        // The letters are gathered in this fixed order, so a row has to write "tm", not "mt". The
        // order says nothing about which request is carried out first.
        QString got;
        if (out.startTail) got += 's';
        if (out.stopTail) got += 't';
        if (out.toggleMute) got += 'm';
        if (out.save) got += 'w';
        QCOMPARE(got, asked);
    }

    void labels_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("label");
        QTest::newRow("none") << "" << "Aucune";
        QTest::newRow("function key") << "F9" << "F9";
        // Only the label is upper case; the stored name stays "a", the form that key events are
        // matched against.
        QTest::newRow("letter") << "a" << "A";
        QTest::newRow("space") << "space" << "Espace";
        QTest::newRow("left control") << "Control_L" << "Ctrl gauche";
        QTest::newRow("Alt Gr") << "ISO_Level3_Shift" << "Alt Gr";
        QTest::newRow("French first level") << "eacute" << "É";
        // Without Num Lock the key reports another name, but the label still shows the digit of
        // the same keypad key.
        QTest::newRow("keypad without Num Lock") << "KP_Insert" << "Pavé 0";
        // A name without a label of its own is shown unchanged, so the player still sees something
        // for an unusual key.
        QTest::newRow("unknown keysym as is") << "XF86AudioMute" << "XF86AudioMute";
        QTest::newRow("the desktop's description as is") << "Ctrl+Alt+P" << "Ctrl+Alt+P";
    }

    void labels()
    {
        QFETCH(QString, name);
        QFETCH(QString, label);
        QCOMPARE(keyLabel(name), label);
    }

    void windowsNames_data()
    {
        // The literals below carry the u suffix because Qt Test checks each streamed value's type
        // against its column, and a plain int would not match uint.
        QTest::addColumn<uint>("virtualKey");
        QTest::addColumn<uint>("scanCode");
        QTest::addColumn<bool>("e0");
        QTest::addColumn<QString>("name");
        // Letters come out in lower case, like the X11 names, so both platforms can share
        // keyLabel() and the state logic.
        QTest::newRow("letter") << 0x41u << 0x1Eu << false << "a";
        QTest::newRow("digit") << 0x31u << 0x02u << false << "1";
        QTest::newRow("F9") << 0x78u << 0x43u << false << "F9";
        // Function keys are numbered in sequence: 0x87 lies 15 above the 0x78 of F9, which gives
        // F24.
        QTest::newRow("F24") << 0x87u << 0x76u << false << "F24";
        QTest::newRow("space") << 0x20u << 0x39u << false << "space";
        QTest::newRow("Escape") << 0x1Bu << 0x01u << false << "Escape";
        // Both shift keys arrive with virtual key 0x10, so only the scan code separates them: 0x2A
        // is left, 0x36 is right.
        QTest::newRow("left shift by scan code") << 0x10u << 0x2Au << false << "Shift_L";
        QTest::newRow("right shift by scan code") << 0x10u << 0x36u << false << "Shift_R";
        QTest::newRow("left control") << 0x11u << 0x1Du << false << "Control_L";
        // The two control keys share virtual key and scan code; the E0 flag alone tells right from
        // left.
        QTest::newRow("right control has E0") << 0x11u << 0x1Du << true << "Control_R";
        QTest::newRow("right Alt has E0") << 0x12u << 0x38u << true << "Alt_R";
        QTest::newRow("Insert key") << 0x2Du << 0x52u << true << "Insert";
        // Same virtual key and scan code as the Insert key above, but without E0. With Num Lock
        // on, the virtual key changes to 0x60 and the name becomes KP_0.
        QTest::newRow("keypad 0 without Num Lock") << 0x2Du << 0x52u << false << "KP_Insert";
        QTest::newRow("keypad 0 with Num Lock") << 0x60u << 0x52u << false << "KP_0";
        QTest::newRow("keypad Enter") << 0x0Du << 0x1Cu << true << "KP_Enter";
        QTest::newRow("Return") << 0x0Du << 0x1Cu << false << "Return";
        // The name is built from the virtual key's hexadecimal number, 0xBA giving VK_BA, because
        // the character on such a key depends on the keyboard layout.
        QTest::newRow("an OEM key by number") << 0xBAu << 0x1Bu << false << "VK_BA";
        // An empty name means there is no key to report, even though the scan code is the one left
        // shift has above.
        QTest::newRow("filler event") << 0xFFu << 0x2Au << true << "";
    }

    void windowsNames()
    {
        QFETCH(uint, virtualKey);
        QFETCH(uint, scanCode);
        QFETCH(bool, e0);
        QFETCH(QString, name);
        QCOMPARE(windowsKeyName(virtualKey, scanCode, e0), name);
    }
};

// Runs on a QCoreApplication, so the test needs no display. Code tested here must not depend on a
// GUI application object.
QTEST_GUILESS_MAIN(PushToTalkStateTest)
#include "tst_push_to_talk_state.moc"
