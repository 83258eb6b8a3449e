// The X11 source on the session's X server: keys sent while another client's window has
// focus reach it by name, and that window still gets them; then push-to-talk driven by
// those keys: choosing by pressing, Escape, the saved choice read back, the tail, the mute.

#include "keys/keys_fixture.h"
#include "settings/keychain_credential_store.h"
#include "settings/local_settings.h"
#include "settings/settings_fixture.h"
#include "settings/settings_schema.h"
#include "voice/keys/linux/x11_global_keys.h"
#include "voice/keys/push_to_talk.h"

#include <QScopeGuard>
#include <cmath>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace twc;
using namespace twc::hotkeys;
using twc::test::FocusedWindow;
using twc::test::xdotool;

// Each test has a fresh xev window holding the focus, made by init and dropped by cleanup, and
// opens its own key source on the same X server. xdotool runs as a separate process and has exited
// before the next line, but what the source heard is delivered by the event loop. That is why
// results are awaited with QTRY, and why a check that nothing happened first waits a fixed time.
class GlobalKeysX11Test : public QObject {
    Q_OBJECT

    std::unique_ptr<FocusedWindow> m_focused;

    // Returns null after logging the reason, so a test that uses the source directly verifies the
    // pointer first.
    std::unique_ptr<X11GlobalKeys> openKeys()
    {
        QString why;
        std::unique_ptr<X11GlobalKeys> keys = X11GlobalKeys::open(&why);
        if (!keys)
            qWarning("%s", qPrintable(why));
        return keys;
    }

private Q_SLOTS:
    // A check that fails here makes QtTest skip the test function, so no test sends keys without a
    // display and a focused window.
    void init()
    {
        QVERIFY2(qEnvironmentVariableIsSet("DISPLAY"), "no X display: run inside scripts/test-session.sh");
        m_focused = std::make_unique<FocusedWindow>();
        QString why;
        QVERIFY2(m_focused->open(&why), qPrintable(why));
    }

    // Destroying the window kills its xev, and the next test starts with empty output: a key seen
    // by got() cannot come from an earlier test.
    void cleanup() { m_focused.reset(); }

    void noDisplayIsSaid()
    {
        QString why;
        // No server is expected at so high a display number. The error must name the display that
        // was asked for, not the one in DISPLAY.
        QVERIFY(!X11GlobalKeys::open(&why, ":4999"));
        QVERIFY2(why.contains(":4999"), qPrintable(why));
    }

    // Down and up have separate keysym columns because the focused window sees the keysym after
    // modifiers, which can change between the two. The names heard by the source stay at the first
    // level, so they need one list.
    void keysReachUsAndTheFocusedWindow_data()
    {
        QTest::addColumn<QString>("sent");     // as xdotool names it
        QTest::addColumn<QStringList>("heard"); // the names pressed, in order
        QTest::addColumn<QString>("keysym");    // what the focused window must get, down
        QTest::addColumn<QString>("upKeysym");  // and up
        QTest::newRow("F9") << "F9" << QStringList{"F9"} << "F9" << "F9";
        QTest::newRow("space") << "space" << QStringList{"space"} << "space" << "space";
        QTest::newRow("left control") << "Control_L" << QStringList{"Control_L"} << "Control_L" << "Control_L";
        QTest::newRow("a letter the game walks with") << "w" << QStringList{"w"} << "w" << "w";
        // Held with Shift the key keeps the name of its first level (xdotool lets go of
        // Shift first).
        QTest::newRow("shift+a") << "shift+a" << QStringList{"Shift_L", "a"} << "A" << "a";
        // The keypad's 0 key carries KP_Insert at its first level and the digit at another, so the
        // source reports KP_Insert.
        QTest::newRow("keypad 0 by its first level") << "KP_Insert" << QStringList{"KP_Insert"} << "KP_Insert"
                                                     << "KP_Insert";
    }

    // Holds the key down and checks the names pressed, then lets go and checks the releases, and
    // last reads xev's output for the same two events.
    void keysReachUsAndTheFocusedWindow()
    {
        QFETCH(QString, sent);
        QFETCH(QStringList, heard);
        QFETCH(QString, keysym);
        QFETCH(QString, upKeysym);
        std::unique_ptr<X11GlobalKeys> keys = openKeys();
        QVERIFY(keys);
        QCOMPARE(keys->kind(), GlobalKeys::Kind::RawKeys);
        // Both spies are attached before any key is sent, so no early signal is missed.
        QSignalSpy pressed(keys.get(), &GlobalKeys::keyPressed);
        QSignalSpy released(keys.get(), &GlobalKeys::keyReleased);

        QVERIFY(xdotool({"keydown", sent}));
        // For shift+a two presses are awaited, Shift_L and then a, and their order is compared
        // below.
        QTRY_COMPARE(pressed.size(), heard.size());
        for (int i = 0; i < heard.size(); ++i)
            QCOMPARE(pressed.at(i).at(0).toString(), heard.at(i));
        // keydown leaves the key held, so a release at this point would be a false one.
        QCOMPARE(released.size(), 0);
        QVERIFY(xdotool({"keyup", sent}));
        // xdotool also lets go of modifiers it finds down, so more releases may come.
        const auto allReleased = [&] {
            // Looks for each expected name at least once among the releases, in any order and with
            // extras allowed. For shift+a, Shift_L and a must both be there.
            QStringList names;
            for (const QList<QVariant> &signal : released)
                names.append(signal.at(0).toString());
            for (const QString &name : heard)
                if (!names.contains(name))
                    return false;
            return true;
        };
        QTRY_VERIFY(allReleased());

        // Nothing was grabbed: the window with focus got the key down and up.
        QVERIFY2(m_focused->got("KeyPress", keysym), qPrintable(m_focused->output()));
        // With shift+a the press reads A but the release reads a, since Shift is already up by
        // then.
        QVERIFY2(m_focused->got("KeyRelease", upKeysym), qPrintable(m_focused->output()));
    }

    void namesFollowALayoutChange()
    {
        std::unique_ptr<X11GlobalKeys> keys = openKeys();
        QVERIFY(keys);
        QSignalSpy pressed(keys.get(), &GlobalKeys::keyPressed);
        // On a French keyboard the key of "1" names "&" at its first level.
        QVERIFY(QProcess::execute(QStringLiteral("setxkbmap"), {QStringLiteral("fr")}) == 0);
        // A failed QCOMPARE returns from the function at once, so the guard puts the layout back
        // on that path too. Otherwise the tests that follow would run on the French one.
        const auto restore = qScopeGuard([] { QProcess::execute(QStringLiteral("setxkbmap"), {QStringLiteral("us")}); });
        // Leaves time for the layout change to reach the source before the key is sent.
        QTest::qWait(200);
        QVERIFY(xdotool({"key", "ampersand"}));
        QTRY_VERIFY(!pressed.isEmpty());
        QCOMPARE(pressed.at(0).at(0).toString(), QStringLiteral("ampersand"));
    }

    // Follows one user through a whole run: choosing the keys, talking, muting, then a second
    // start from the saved file. The steps build on each other, as F9 and space chosen early are
    // the keys used to the end.
    void pushToTalkFromTheKeyboard()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath("settings.json");
        const auto store = std::make_shared<KeychainCredentialStore>(test::uniqueService());
        // The settings are written to a temporary file, and the same store is handed to the second
        // LocalSettings further down.
        auto settings = std::make_shared<LocalSettings>(file, store);
        std::unique_ptr<X11GlobalKeys> source = openKeys();
        QVERIFY(source);
        PushToTalk keys(std::move(source), settings);
        QVERIFY(keys.available());
        QCOMPARE(keys.unavailableText(), QString());
        QSignalSpy transmitting(&keys, &PushToTalk::transmittingChanged);
        QSignalSpy muted(&keys, &PushToTalk::muteToggled);
        // Without any restored setting the mode is AlwaysOn, which sends with no key held.
        QCOMPARE(keys.mode(), PushToTalk::Mode::AlwaysOn);
        QVERIFY(keys.transmitting());

        // The talk key is the next one pressed; its own release sends nothing.
        keys.startChoosing(PushToTalk::Role::Talk);
        QCOMPARE(keys.choosing(), PushToTalk::Role::Talk);
        QVERIFY(xdotool({"key", "F9"}));
        QTRY_COMPARE(keys.choosing(), PushToTalk::Role::None);
        QCOMPARE(keys.talkKey(), QStringLiteral("F9"));
        QCOMPARE(keys.talkKeyLabel(), QStringLiteral("F9"));

        // Escape cancels a choice and keeps the key there was.
        keys.startChoosing(PushToTalk::Role::Mute);
        QVERIFY(xdotool({"key", "Escape"}));
        QTRY_COMPARE(keys.choosing(), PushToTalk::Role::None);
        // No mute key was set before the cancelled choice, so keeping the old one means it is
        // still empty, shown as "Aucune".
        QCOMPARE(keys.muteKey(), QString());
        QCOMPARE(keys.muteKeyLabel(), QStringLiteral("Aucune"));
        keys.startChoosing(PushToTalk::Role::Mute);
        QVERIFY(xdotool({"key", "space"}));
        // The label is the translated text, while the key itself keeps its X name: "Espace" is
        // shown and "space" is what gets saved.
        QTRY_COMPARE(keys.muteKeyLabel(), QStringLiteral("Espace"));
        QCOMPARE(muted.size(), 0); // choosing it did not mute

        keys.chooseMode(PushToTalk::Mode::PushToTalk);
        QVERIFY(!keys.transmitting());
        // Changes of mode may already have been counted, so the talk press is measured from here.
        const qsizetype before = transmitting.size();
        QVERIFY(xdotool({"keydown", "F9"}));
        QTRY_VERIFY(keys.transmitting());
        QVERIFY(xdotool({"keyup", "F9"}));
        // The release leaves the tail sending, then silence.
        QTRY_VERIFY_WITH_TIMEOUT(!keys.transmitting(), 2000);
        // Exactly two changes: one on at the press and one off after the tail. More would mean
        // that sending flickered while the key was held or released.
        QCOMPARE(transmitting.size(), before + 2);
        // Keys pressed in between play no part: others send nothing.
        QVERIFY(xdotool({"key", "a"}));
        // Time for a wrongly matched key to open the microphone before it is found silent.
        QTest::qWait(300);
        QVERIFY(!keys.transmitting());

        // The mute key toggles once per press, held or not.
        QVERIFY(xdotool({"keydown", "space"}));
        QTRY_COMPARE(muted.size(), 1);
        QTest::qWait(700); // long enough for the server's key repeat to begin
        QVERIFY(xdotool({"keyup", "space"}));
        QVERIFY(xdotool({"key", "space"}));
        // The long hold counted once and this tap once, so 2. Key repeat taken for new presses
        // would have gone past it.
        QTRY_COMPARE(muted.size(), 2);
        // QTRY_COMPARE stops as soon as it sees 2, so a late third toggle would go unnoticed
        // without this pause.
        QTest::qWait(200);
        QCOMPARE(muted.size(), 2);

        // What was chosen is saved; a new start reads it back.
        QTRY_VERIFY(QFile::exists(file));
        // A second LocalSettings on the same file reads what was really stored, not what the first
        // one holds in memory.
        auto again = std::make_shared<LocalSettings>(file, store);
        QCOMPARE(test::shown(test::finish(again->readText(settings_keys::pushToTalkKey))), QStringLiteral("F9"));
        QCOMPARE(test::shown(test::finish(again->readText(settings_keys::muteKey))), QStringLiteral("space"));
        QCOMPARE(test::shown(test::finish(again->readText(settings_keys::microphoneMode))), QStringLiteral("push_to_talk"));
        const auto values = test::finish(again->readAll());
        QVERIFY2(!values.failed, qPrintable(values.failure));
        // The first PushToTalk is still alive and hears the same keys through its own source; the
        // checks below look at the restored one alone.
        PushToTalk restored(openKeys(), again);
        restored.restoreSettings(*values.value);
        QCOMPARE(restored.mode(), PushToTalk::Mode::PushToTalk);
        QCOMPARE(restored.talkKeyLabel(), QStringLiteral("F9"));
        QCOMPARE(restored.muteKeyLabel(), QStringLiteral("Espace"));
        // The restored mode is push-to-talk and no key is down, so it starts silent. Sending again
        // on F9 proves that the key was restored and not just its label.
        QVERIFY(!restored.transmitting());
        QVERIFY(xdotool({"keydown", "F9"}));
        QTRY_VERIFY(restored.transmitting());
        QVERIFY(xdotool({"keyup", "F9"}));
        QTRY_VERIFY(!restored.transmitting());
    }

    // Saved values can arrive after the user has already chosen. Here F7 is chosen first, then a
    // restore brings F9 and push_to_talk.
    void restoreKeepsAChoiceMadeMeanwhile()
    {
        PushToTalk keys(openKeys(), nullptr);
        keys.startChoosing(PushToTalk::Role::Talk);
        QVERIFY(xdotool({"key", "F7"}));
        QTRY_COMPARE(keys.talkKey(), QStringLiteral("F7"));
        keys.restoreSettings({{settings_keys::pushToTalkKey, QStringLiteral("F9")},
                              {settings_keys::microphoneMode, QStringLiteral("push_to_talk")}});
        QCOMPARE(keys.talkKey(), QStringLiteral("F7"));
        // The saved mode is left aside as well, not just the key that was chosen, so the
        // microphone keeps sending as it did.
        QCOMPARE(keys.mode(), PushToTalk::Mode::AlwaysOn);
    }

    // Voice activation needs no key; its threshold, dragged, is saved once it rests, and a
    // new start sends from the same level.
    void voiceActivationAndItsThresholdAreSaved()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath("settings.json");
        const auto store = std::make_shared<KeychainCredentialStore>(test::uniqueService());
        auto settings = std::make_shared<LocalSettings>(file, store);
        PushToTalk keys(openKeys(), settings);
        QSignalSpy gate(&keys, &PushToTalk::voiceActivationChanged);
        // An empty optional means that no voice gate applies, which is the case in any mode but
        // voice activation.
        QCOMPARE(keys.voiceActivation(), std::nullopt);
        keys.chooseMode(PushToTalk::Mode::VoiceActivation);
        QCOMPARE(keys.voiceActivation(), std::optional<double>(PushToTalk::kDefaultThreshold));
        QVERIFY(keys.transmitting()); // the gate decides, not a key
        QCOMPARE(gate.size(), 1);
        QTRY_VERIFY(QFile::exists(file));
        // Four steps of a drag, each announced at once. With the signal from the mode change that
        // makes the 5 counted below.
        for (const double dragged : {-35.2, -33.0, -31.0, -30.0})
            keys.setVoiceThreshold(dragged);
        QCOMPARE(keys.voiceActivation(), std::optional<double>(-30.0));
        QCOMPARE(gate.size(), 5);
        // Opens the file anew on each call, so polling it sees each later save. A failed read
        // gives an invalid QVariant, which equals no threshold, and the poll goes on.
        const auto savedThreshold = [&] {
            auto again = std::make_shared<LocalSettings>(file, store);
            const auto values = test::finish(again->readAll());
            return values.value ? values.value->value(settings_keys::voiceActivationThreshold) : QVariant();
        };
        // The save comes some time after the last step, so it is polled for; the value expected is
        // where the drag ended, -30.
        QTRY_COMPARE(savedThreshold(), QVariant(-30.0));
        // Outside the bar's range it stays at its ends; a value that is no number changes nothing.
        keys.setVoiceThreshold(-90.0);
        QCOMPARE(keys.voiceThreshold(), PushToTalk::kLowestThreshold);
        // A NaN compares false with both ends of the range, so clamping alone would let it
        // through. The threshold must stay where the previous call left it.
        keys.setVoiceThreshold(std::nan(""));
        QCOMPARE(keys.voiceThreshold(), PushToTalk::kLowestThreshold);
        keys.setVoiceThreshold(-30.0);
        QTRY_COMPARE(savedThreshold(), QVariant(-30.0));

        auto again = std::make_shared<LocalSettings>(file, store);
        const auto values = test::finish(again->readAll());
        QVERIFY2(!values.failed, qPrintable(values.failure));
        QCOMPARE(values.value->value(settings_keys::microphoneMode), QVariant(QStringLiteral("voice_activation")));
        PushToTalk restored(openKeys(), again);
        // The spy is attached before the restore, since that is when the gate's new level is
        // announced.
        QSignalSpy restoredGate(&restored, &PushToTalk::voiceActivationChanged);
        restored.restoreSettings(*values.value);
        QCOMPARE(restored.mode(), PushToTalk::Mode::VoiceActivation);
        QCOMPARE(restored.voiceActivation(), std::optional<double>(-30.0));
        QVERIFY(!restoredGate.isEmpty());
    }

    // The mode is voice activation in every row, so the threshold is the one thing that varies.
    // Numbers outside the range go to the nearest end, 12 to 0 and -90 to the lowest; anything
    // that is not a number gives the default.
    void restoreOfOddThresholds_data()
    {
        QTest::addColumn<QVariant>("threshold");
        QTest::addColumn<double>("used");
        QTest::newRow("absent: the default") << QVariant() << PushToTalk::kDefaultThreshold;
        // QVariant could convert this text to -20, but a stored text is not accepted as a number.
        QTest::newRow("a text") << QVariant(QStringLiteral("-20")) << PushToTalk::kDefaultThreshold;
        QTest::newRow("a saved one") << QVariant(-25.0) << -25.0;
        QTest::newRow("above full scale") << QVariant(12.0) << 0.0;
        QTest::newRow("below the bar") << QVariant(-90.0) << PushToTalk::kLowestThreshold;
    }

    void restoreOfOddThresholds()
    {
        QFETCH(QVariant, threshold);
        QFETCH(double, used);
        PushToTalk keys(openKeys(), nullptr);
        LocalSettings::Values saved{{settings_keys::microphoneMode, QStringLiteral("voice_activation")}};
        // An absent setting is left out of the map altogether, as it would be when it was never
        // saved.
        if (threshold.isValid())
            saved.insert(settings_keys::voiceActivationThreshold, threshold);
        keys.restoreSettings(saved);
        // Exact comparison of doubles works here because a value is either passed on unchanged or
        // replaced by a constant.
        QCOMPARE(keys.voiceActivation(), std::optional<double>(used));
    }

    void restoreOfOddValues_data()
    {
        QTest::addColumn<QVariant>("mode");
        QTest::addColumn<PushToTalk::Mode>("shown");
        QTest::newRow("absent: Toujours actif") << QVariant() << PushToTalk::Mode::AlwaysOn;
        QTest::newRow("push to talk") << QVariant(QStringLiteral("push_to_talk")) << PushToTalk::Mode::PushToTalk;
        QTest::newRow("voice activation") << QVariant(QStringLiteral("voice_activation")) << PushToTalk::Mode::VoiceActivation;
        // Close to the real name but not equal to it: modes are matched whole, and an unknown one
        // falls back to AlwaysOn.
        QTest::newRow("an unknown mode") << QVariant(QStringLiteral("voice_activity")) << PushToTalk::Mode::AlwaysOn;
    }

    void restoreOfOddValues()
    {
        QFETCH(QVariant, mode);
        QFETCH(PushToTalk::Mode, shown);
        PushToTalk keys(openKeys(), nullptr);
        LocalSettings::Values saved;
        if (mode.isValid())
            saved.insert(settings_keys::microphoneMode, mode);
        keys.restoreSettings(saved);
        QCOMPARE(keys.mode(), shown);
        // No key is held after a restore, so push-to-talk is the one mode that starts silent.
        // Voice activation counts as transmitting because its gate decides later.
        QCOMPARE(keys.transmitting(), shown != PushToTalk::Mode::PushToTalk);
    }
};

// A QCoreApplication is enough: the tests open no Qt window, the focused one belongs to xev, and
// the key source is given no Qt GUI connection to the display.
QTEST_GUILESS_MAIN(GlobalKeysX11Test)
#include "tst_global_keys_x11.moc"
