// The microphone mode row on its own, offscreen, with keys from the session's X display:
// French accessible names, the mode and both keys chosen from the keyboard, Escape, the
// line shown where the desktop gives no keys, and voice activation's threshold.

#include "keys/keys_fixture.h"
#include "support/qml_window.h"
#include "voice/keys/linux/x11_global_keys.h"
#include "voice/keys/push_to_talk.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

using namespace twc;
using namespace twc::hotkeys;
using twc::test::xdotool;

namespace {

const QByteArray kWindow = R"(
import QtQuick
import QtQuick.Controls
import Tarnwick
ApplicationWindow {
    required property PushToTalk source
    width: 640; height: 320; visible: true
    MicrophoneModeRow { keys: source; anchors.fill: parent; anchors.margins: 12 }
}
)";

class RowWindow {
public:
    explicit RowWindow(PushToTalk *keys)
    {
        test::initQmlOnce();
        m_engine.addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(&m_engine);
        component.setData(kWindow, QUrl(QStringLiteral("qrc:/tests/row.qml")));
        m_window.reset(qobject_cast<QQuickWindow *>(
            component.createWithInitialProperties({{QStringLiteral("source"), QVariant::fromValue(keys)}})));
        if (!m_window)
            qWarning("%s", qPrintable(component.errorString()));
        else
            QTest::qWaitForWindowExposed(m_window.get());
    }
    QQuickWindow *window() const { return m_window.get(); }
    QQuickItem *item(const char *name) const
    {
        return m_window ? test::findItem(m_window->contentItem(), QString::fromLatin1(name)) : nullptr;
    }

private:
    QQmlEngine m_engine;
    std::unique_ptr<QQuickWindow> m_window;
};

std::unique_ptr<GlobalKeys> x11Keys()
{
    QString why;
    std::unique_ptr<GlobalKeys> keys = X11GlobalKeys::open(&why);
    if (!keys)
        qWarning("%s", qPrintable(why));
    return keys;
}

// What a screen reader reads for the item: its Accessible.name.
QString spoken(QQuickItem *item)
{
    if (!item)
        return QStringLiteral("<no item>");
    for (QObject *child : item->children())
        if (QByteArray(child->metaObject()->className()).startsWith("QQuickAccessibleAttached"))
            return child->property("name").toString();
    return QStringLiteral("<no name>");
}

} // namespace

class MicrophoneModeRowTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void namesAndKeyboard()
    {
        PushToTalk keys(x11Keys(), nullptr);
        QVERIFY(keys.available());
        RowWindow row(&keys);
        QVERIFY(row.window());
        QCOMPARE(spoken(row.item("alwaysOnChoice")), QStringLiteral("Mode du micro : Toujours actif"));
        QCOMPARE(spoken(row.item("pushToTalkChoice")), QStringLiteral("Mode du micro : Appuyer pour parler"));
        QCOMPARE(spoken(row.item("voiceActivationChoice")), QStringLiteral("Mode du micro : Activation par la voix"));
        QVERIFY(!row.item("voiceThresholdRow")->isVisible());
        QCOMPARE(spoken(row.item("talkKeyButton")), QStringLiteral("Touche pour parler : Aucune"));
        QCOMPARE(spoken(row.item("muteKeyButton")), QStringLiteral("Touche muet : Aucune"));
        QVERIFY(!row.item("globalKeysUnavailable")->isVisible());

        // The mode from the keyboard.
        QQuickItem *ptt = row.item("pushToTalkChoice");
        ptt->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(row.window(), Qt::Key_Space);
        QTRY_COMPARE(keys.mode(), PushToTalk::Mode::PushToTalk);
        QVERIFY(ptt->property("checked").toBool());
        QVERIFY(!row.item("alwaysOnChoice")->property("checked").toBool());

        // The talk key: Space on the button waits, the next key pressed anywhere is chosen.
        QQuickItem *talk = row.item("talkKeyButton");
        talk->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(row.window(), Qt::Key_Space);
        QTRY_COMPARE(keys.choosing(), PushToTalk::Role::Talk);
        QCOMPARE(talk->property("text").toString(), QStringLiteral("Appuie sur une touche…"));
        QCOMPARE(spoken(talk), QStringLiteral("Touche pour parler : appuie sur une touche, Échap annule"));
        // While it waits, Tab does not leave it and Space does not press it again.
        QTest::keyClick(row.window(), Qt::Key_Tab);
        QVERIFY(talk->hasActiveFocus());
        QVERIFY(xdotool({"key", "F9"}));
        QTRY_COMPARE(talk->property("text").toString(), QStringLiteral("F9"));
        QCOMPARE(spoken(talk), QStringLiteral("Touche pour parler : F9"));
        QCOMPARE(keys.choosing(), PushToTalk::Role::None);

        // Escape in the window cancels; the key stays.
        QTest::keyClick(row.window(), Qt::Key_Return);
        QTRY_COMPARE(keys.choosing(), PushToTalk::Role::Talk);
        QTest::keyClick(row.window(), Qt::Key_Escape);
        QTRY_COMPARE(keys.choosing(), PushToTalk::Role::None);
        QCOMPARE(talk->property("text").toString(), QStringLiteral("F9"));

        // The mute key by the mouse, named in French.
        QQuickItem *mute = row.item("muteKeyButton");
        QTest::mouseClick(row.window(), Qt::LeftButton, {}, mute->mapToScene(QPointF(mute->width() / 2, mute->height() / 2)).toPoint());
        QTRY_COMPARE(keys.choosing(), PushToTalk::Role::Mute);
        QVERIFY(xdotool({"key", "KP_Add"}));
        QTRY_COMPARE(spoken(mute), QStringLiteral("Touche muet : Pavé +"));
    }

    // Chosen from the keyboard, its threshold shown and moved by the arrow keys, in dB.
    void voiceActivationAndItsThreshold()
    {
        PushToTalk keys(makeNoGlobalKeys(QStringLiteral("test")), nullptr);
        RowWindow row(&keys);
        QVERIFY(row.window());
        QQuickItem *choice = row.item("voiceActivationChoice");
        QVERIFY(choice->isEnabled()); // no key needed
        choice->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(row.window(), Qt::Key_Space);
        QTRY_COMPARE(keys.mode(), PushToTalk::Mode::VoiceActivation);
        QVERIFY(!row.item("alwaysOnChoice")->property("checked").toBool());
        QTRY_VERIFY(row.item("voiceThresholdRow")->isVisible());
        QQuickItem *slider = row.item("voiceThresholdSlider");
        QCOMPARE(spoken(slider), QStringLiteral("Seuil de la voix"));
        QCOMPARE(slider->property("value").toDouble(), PushToTalk::kDefaultThreshold);
        slider->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(row.window(), Qt::Key_Right);
        QTest::keyClick(row.window(), Qt::Key_Right);
        QTRY_COMPARE(keys.voiceThreshold(), PushToTalk::kDefaultThreshold + 2);
        // Set elsewhere (a restore), the slider follows.
        keys.setVoiceThreshold(-25.0);
        QTRY_COMPARE(slider->property("value").toDouble(), -25.0);
        // Back to Toujours actif: no threshold shown.
        QQuickItem *always = row.item("alwaysOnChoice");
        always->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(row.window(), Qt::Key_Space);
        QTRY_COMPARE(keys.mode(), PushToTalk::Mode::AlwaysOn);
        QTRY_VERIFY(!row.item("voiceThresholdRow")->isVisible());
    }

    void withoutKeys()
    {
        PushToTalk keys(makeNoGlobalKeys(QStringLiteral("test")), nullptr);
        keys.restoreSettings({{QStringLiteral("microphone_mode"), QStringLiteral("push_to_talk")}});
        RowWindow row(&keys);
        QVERIFY(row.window());
        QQuickItem *line = row.item("globalKeysUnavailable");
        QVERIFY(line->isVisible());
        QCOMPARE(line->property("text").toString(),
                 QStringLiteral("Raccourcis globaux indisponibles sur ce bureau : utilise le bouton micro."));
        QCOMPARE(spoken(line), line->property("text").toString());
        // The microphone sends as "Toujours actif" does, and the row says so.
        QVERIFY(row.item("alwaysOnChoice")->property("checked").toBool());
        QVERIFY(!row.item("pushToTalkChoice")->isEnabled());
        QVERIFY(!row.item("talkKeyButton")->isEnabled());
        QVERIFY(!row.item("muteKeyButton")->isEnabled());
    }
};

QTEST_MAIN(MicrophoneModeRowTest)
#include "tst_microphone_mode_row.moc"
