// The desktop's GlobalShortcuts portal, against a small portal of our own on the private
// session bus of scripts/test-session.sh: binding through the desktop's dialog (chosen,
// cancelled), the shortcuts pressed and released, another session's ignored, the session
// closed by the desktop; and a bus without the portal.

#include "voice/keys/linux/portal_global_keys.h"
#include "voice/keys/push_to_talk.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

using namespace twc;
using namespace twc::hotkeys;

namespace {

// This is the well-known name the real desktop portal also takes, so the same string serves to
// detect a portal and to reach the test one. Two owners cannot share it, which is why initTestCase
// refuses a bus where it is already taken.
const QString kPortalName = QStringLiteral("org.freedesktop.portal.Desktop");

// Asks the bus daemon who owns the name and does not start anything. It needs a live connection,
// so initTestCase checks isConnected() before calling it.
bool portalRunning()
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(kPortalName).value();
}

} // namespace

// Apart from the test without a portal, each test gets its own portal process: init starts it,
// cleanup kills it and waits for its name to leave the bus. Tests steer it through call() and then
// watch PushToTalk or the source react. The portal's signals arrive through the event loop, hence
// the QTRY macros after a call.
class GlobalKeysPortalTest : public QObject {
    Q_OBJECT

    QProcess m_portal;

    // The proxy is made anew for each use, so none is kept across the portal processes that init
    // and cleanup replace.
    std::unique_ptr<QDBusInterface> control()
    {
        return std::make_unique<QDBusInterface>(kPortalName, QStringLiteral("/org/freedesktop/portal/desktop"),
                                                QStringLiteral("org.tarnwick.test.FakePortal"));
    }

    // Blocks until the portal answers, so a dialog set here is in place before the next step. An
    // error reply is logged and returned as false, which fails the QVERIFY around the call.
    bool call(const QString &method, const QVariantList &arguments)
    {
        // The arguments carry their D-Bus types from C++: 0u goes out as an unsigned integer,
        // where a plain 0 would go as a signed one.
        const QDBusMessage reply = control()->callWithArgumentList(QDBus::Block, method, arguments);
        if (reply.type() != QDBusMessage::ReplyMessage)
            qWarning("%s: %s", qPrintable(method), qPrintable(reply.errorMessage()));
        return reply.type() == QDBusMessage::ReplyMessage;
    }

    std::unique_ptr<PortalGlobalKeys> openKeys()
    {
        QString why;
        std::unique_ptr<PortalGlobalKeys> keys = PortalGlobalKeys::open(&why);
        if (!keys)
            qWarning("%s", qPrintable(why));
        return keys;
    }

    // The portal's answer to the last BindShortcuts: id -> preferred trigger, id -> description.
    using Texts = QMap<QString, QString>;
    // A reply without exactly two arguments, such as an error, gives two empty maps, so a caller
    // can poll this until the bind has happened.
    std::pair<Texts, Texts> lastBind()
    {
        const QDBusMessage reply = control()->call(QStringLiteral("LastBind"));
        if (reply.arguments().size() != 2)
            return {};
        // QtDBus hands over maps still packed as QDBusArgument, so they need qdbus_cast; a plain
        // QVariant conversion would not unpack them.
        return {qdbus_cast<Texts>(reply.arguments().at(0)), qdbus_cast<Texts>(reply.arguments().at(1))};
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "no session bus: run inside scripts/test-session.sh");
        QVERIFY2(!portalRunning(), "a portal already runs on this bus: run inside scripts/test-session.sh");
        // QtDBus can only send a map whose type is registered, and SetDialog takes one.
        qDBusRegisterMetaType<QMap<QString, QString>>();
    }

    void aBusWithoutThePortal()
    {
        QString why;
        QVERIFY(!PortalGlobalKeys::open(&why));
        QVERIFY2(why.contains(QStringLiteral("GlobalShortcuts")), qPrintable(why));
        // The reason from the failed open goes into a source without keys, so PushToTalk is built
        // the same way as on a desktop that has them.
        PushToTalk keys(makeNoGlobalKeys(why), nullptr);
        QVERIFY(!keys.available());
        QCOMPARE(keys.unavailableText(),
                 QStringLiteral("Raccourcis globaux indisponibles sur ce bureau : utilise le bouton micro."));
        // Push-to-talk cannot work here: the microphone sends as before, the saved mode stays.
        keys.chooseMode(PushToTalk::Mode::PushToTalk);
        QVERIFY(keys.transmitting());
        QCOMPARE(keys.settingsValues().at(0).second.toString(), QStringLiteral("push_to_talk"));
        // No key can ever arrive here, so the choice must not start; a role left at Talk would
        // wait forever. It is checked at once, without waiting.
        keys.startChoosing(PushToTalk::Role::Talk);
        QCOMPARE(keys.choosing(), PushToTalk::Role::None);
    }

    void init()
    {
        // QtTest runs init before every test, so the one that needs an empty bus is told apart by
        // its function name.
        if (QByteArray(QTest::currentTestFunction()) == "aBusWithoutThePortal")
            return;
        m_portal.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_portal.start(QStringLiteral("/usr/bin/python3"),
                       {qEnvironmentVariable("TWC_SOURCE_DIR") + QStringLiteral("/tests/keys/fake_portal.py")});
        QVERIFY(m_portal.waitForStarted(5000));
        // A started process has not yet claimed its name, and opening the keys before it does
        // would find no portal.
        QTRY_VERIFY_WITH_TIMEOUT(portalRunning(), 10000);
    }

    void cleanup()
    {
        m_portal.kill();
        m_portal.waitForFinished(5000);
        // The bus drops the name once it sees the connection gone. Without this wait the next init
        // could take the dying portal for the new one.
        QTRY_VERIFY(!portalRunning());
    }

    void bindPressAndRelease()
    {
        std::unique_ptr<PortalGlobalKeys> source = openKeys();
        QVERIFY(source);
        QCOMPARE(source->kind(), GlobalKeys::Kind::Shortcuts);
        // The session is waited for before the source is moved into PushToTalk. A failed call
        // counts as 0 and is simply tried again.
        QTRY_COMPARE(control()->call(QStringLiteral("SessionCount")).arguments().value(0).toUInt(), 1u);
        PushToTalk keys(std::move(source), nullptr);
        QVERIFY(keys.available());
        QSignalSpy muted(&keys, &PushToTalk::muteToggled);

        // The desktop's dialog chooses; what it bound is shown as it describes it.
        QVERIFY(call(QStringLiteral("SetDialog"),
                     {QVariant::fromValue(QMap<QString, QString>{{"push-to-talk", "Ctrl+Alt+T"}, {"mute", "Pause"}}), 0u}));
        keys.startChoosing(PushToTalk::Role::Talk);
        // The choice stays open until the portal's answer is handled by the event loop, so Talk is
        // still seen here.
        QCOMPARE(keys.choosing(), PushToTalk::Role::Talk);
        QTRY_COMPARE(keys.choosing(), PushToTalk::Role::None);
        QCOMPARE(keys.talkKeyLabel(), QStringLiteral("Ctrl+Alt+T"));
        QCOMPARE(keys.muteKeyLabel(), QStringLiteral("Pause"));
        // One bind carries both shortcuts, although the choice was started for the talk role
        // alone.
        const auto [preferred, descriptions] = lastBind();
        QCOMPARE(descriptions.value("push-to-talk"), QStringLiteral("Appuyer pour parler"));
        QCOMPARE(descriptions.value("mute"), QStringLiteral("Couper ou rétablir le micro"));
        QCOMPARE(preferred.value("push-to-talk"), QString());

        keys.chooseMode(PushToTalk::Mode::PushToTalk);
        QVERIFY(!keys.transmitting());
        QVERIFY(call(QStringLiteral("Press"), {QStringLiteral("push-to-talk"), QString()}));
        QTRY_VERIFY(keys.transmitting());
        QVERIFY(call(QStringLiteral("Release"), {QStringLiteral("push-to-talk"), QString()}));
        QTRY_VERIFY(!keys.transmitting());

        QVERIFY(call(QStringLiteral("Press"), {QStringLiteral("mute"), QString()}));
        QTRY_COMPARE(muted.size(), 1);
        QVERIFY(call(QStringLiteral("Release"), {QStringLiteral("mute"), QString()}));

        // Another program's session is not ours.
        QVERIFY(call(QStringLiteral("Press"),
                     {QStringLiteral("push-to-talk"), QStringLiteral("/org/freedesktop/portal/desktop/session/other/x")}));
        // An ignored signal leaves nothing to wait for, so this gives a wrongly accepted one time
        // to show.
        QTest::qWait(300);
        QVERIFY(!keys.transmitting());

        // The desktop ends the session: no keys any more, the microphone button works as before.
        QVERIFY(call(QStringLiteral("Press"), {QStringLiteral("push-to-talk"), QString()}));
        // The key is held when the session closes. Afterwards transmitting() must still be true,
        // but because the keys are gone and the microphone is open again.
        QTRY_VERIFY(keys.transmitting());
        QSignalSpy changed(&keys, &PushToTalk::changed);
        QVERIFY(call(QStringLiteral("CloseSessions"), {}));
        QTRY_VERIFY(!keys.available());
        QCOMPARE(keys.unavailableText(),
                 QStringLiteral("Raccourcis globaux indisponibles sur ce bureau : utilise le bouton micro."));
        QVERIFY(keys.transmitting());
        QTRY_VERIFY(changed.size() >= 1);
    }

    void dialogClosedOrRefusedKeepsTheKeys()
    {
        PushToTalk keys(openKeys(), nullptr);
        QVERIFY(keys.available());
        // The dialog offers no trigger of its own, so the F9 seen below comes from the restored
        // setting.
        QVERIFY(call(QStringLiteral("SetDialog"), {QVariant::fromValue(QMap<QString, QString>{}), 0u}));
        keys.restoreSettings({{QStringLiteral("push_to_talk_key"), QStringLiteral("F9")}});
        // The saved key goes to the desktop as the preferred one.
        QTRY_COMPARE(lastBind().first.value("push-to-talk"), QStringLiteral("F9"));
        QTRY_COMPARE(keys.talkKeyLabel(), QStringLiteral("F9"));

        // The dialog holds F10 but answers 1 instead of 0, so a cancelled answer taken by mistake
        // would show as F10 in place of F9.
        QVERIFY(call(QStringLiteral("SetDialog"), {QVariant::fromValue(QMap<QString, QString>{{"push-to-talk", "F10"}}), 1u}));
        keys.startChoosing(PushToTalk::Role::Talk);
        QTRY_COMPARE(keys.choosing(), PushToTalk::Role::None);
        QCOMPARE(keys.talkKeyLabel(), QStringLiteral("F9"));

        // A portal that refuses the call itself ends the choice the same way.
        QVERIFY(call(QStringLiteral("SetDialog"), {QVariant::fromValue(QMap<QString, QString>{{"push-to-talk", "F10"}}), 99u}));
        keys.startChoosing(PushToTalk::Role::Talk);
        // Even a refused call is reported later through the event loop, so the choice is open for
        // a moment first.
        QCOMPARE(keys.choosing(), PushToTalk::Role::Talk);
        QTRY_COMPARE(keys.choosing(), PushToTalk::Role::None);
        QCOMPARE(keys.talkKeyLabel(), QStringLiteral("F9"));
        QVERIFY(keys.available());
    }
};

QTEST_GUILESS_MAIN(GlobalKeysPortalTest)
#include "tst_global_keys_portal.moc"
