// The real window, loaded offscreen, driven by key presses only: the Tab order, the keys
// that press buttons and submit the token, the visible focus mark, and the scrolling that
// keeps the focused control in view.

#include "support/focus_names.h"
#include "support/qml_window.h"
#include "support/screen_only_page.h"

#include "page/launcher_home_page_state.h"

#include <QQuickItem>
#include <QTest>

using namespace twc;

namespace {

// A visible focus ring, or a frame drawn 2 wide, inside `root`.
bool hasFocusMark(QQuickItem *root)
{
    if (root->isVisible()) {
        if (root->objectName() == QLatin1String("focusRing"))
            return true;
        if (root->objectName() == QLatin1String("frame") && root->property("border").value<QObject *>()
            && root->property("border").value<QObject *>()->property("width").toReal() >= 2)
            return true;
    }
    for (QQuickItem *child : root->childItems())
        if (hasFocusMark(child))
            return true;
    return false;
}

const QStringList kTabOrder = {
    // The window bar first, then the cards top to bottom.
    QStringLiteral("copyDiagnosticsButton"),
    QStringLiteral("tokenField"),   QStringLiteral("prepareButton"),
    QStringLiteral("hostField"),    QStringLiteral("hostField/trailingButton"),
    QStringLiteral("portField"),    QStringLiteral("portField/trailingButton"),
    QStringLiteral("pathField"),    QStringLiteral("loginField"),
    QStringLiteral("loginField/trailingButton"), QStringLiteral("passwordField"),
    QStringLiteral("passwordField/trailingButton"), QStringLiteral("launchButton"),
    QStringLiteral("saveButton"),   QStringLiteral("autoVoiceSwitch/switch"),
    // The device lists, microphone, leave and volume are disabled without devices and room.
    QStringLiteral("refreshButton"), QStringLiteral("microphoneCheckButton"),
    // The microphone mode and its keys (the session's X display gives keys).
    QStringLiteral("alwaysOnChoice"), QStringLiteral("pushToTalkChoice"), QStringLiteral("voiceActivationChoice"),
    QStringLiteral("talkKeyButton"),
    QStringLiteral("muteKeyButton"), QStringLiteral("joinButton"),
};

} // namespace

class KeyboardTest : public QObject {
    Q_OBJECT

    static QString focused(const test::QmlWindow &w) { return test::focusedControl(w.window()); }

    // Keys go to the active window (under X, nothing activates it for the test).
    static bool activate(const test::QmlWindow &w)
    {
        w.window()->requestActivate();
        return QTest::qWaitForWindowActive(w.window());
    }

    // Presses Tab until `target` has the focus, for at most a whole round.
    static bool tabTo(const test::QmlWindow &w, const QString &target)
    {
        for (int i = 0; i <= kTabOrder.size() && focused(w) != target; ++i) {
            QTest::keyClick(w.window(), Qt::Key_Tab);
            w.settle(10);
        }
        if (focused(w) == target)
            return true;
        qWarning("Tab never reached %s; the focus is on \"%s\"", qPrintable(target), qPrintable(focused(w)));
        return false;
    }

private Q_SLOTS:
    void tabOrderFollowsTheCardsAndMarksTheFocus()
    {
        LauncherHomePageState s(test::screenOnlyDependencies());
        test::QmlWindow w(&s);
        QVERIFY(activate(w));
        QStringList forward;
        for (int i = 0; i < kTabOrder.size(); ++i) {
            QTest::keyClick(w.window(), Qt::Key_Tab);
            w.settle(10);
            forward << focused(w);
            QVERIFY2(w.window()->activeFocusItem(), "nothing has the focus");
            QVERIFY2(hasFocusMark(test::namedControl(w.window()->activeFocusItem())), qPrintable(forward.last()));
            if (forward.last() == QLatin1String("prepareButton") || forward.last() == QLatin1String("loginField/trailingButton"))
                w.savePng(QStringLiteral("keyboard-focus-") + forward.last().section(QLatin1Char('/'), 0, 0));
        }
        QCOMPARE(forward, kTabOrder);
        // The round closes, and Shift+Tab walks it backwards.
        QTest::keyClick(w.window(), Qt::Key_Tab);
        w.settle(10);
        QCOMPARE(focused(w), kTabOrder.first());
        QStringList backward;
        for (int i = 0; i < kTabOrder.size(); ++i) {
            QTest::keyClick(w.window(), Qt::Key_Backtab, Qt::ShiftModifier);
            w.settle(10);
            backward.prepend(focused(w));
        }
        QCOMPARE(backward, kTabOrder);
    }

    void keysPressTheFocusedControl_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("status");
        const QString noToken = QStringLiteral("Token manquant.");
        const QString noLogin = QStringLiteral("Login Luanti vide, rien à copier.");
        QTest::newRow("Return in the token field prepares") << QStringLiteral("tokenField") << int(Qt::Key_Return) << noToken;
        QTest::newRow("keypad Enter in the token field prepares") << QStringLiteral("tokenField") << int(Qt::Key_Enter) << noToken;
        QTest::newRow("Space on the prepare button") << QStringLiteral("prepareButton") << int(Qt::Key_Space) << noToken;
        QTest::newRow("Return on the prepare button") << QStringLiteral("prepareButton") << int(Qt::Key_Return) << noToken;
        QTest::newRow("Space on a copy button") << QStringLiteral("loginField/trailingButton") << int(Qt::Key_Space) << noLogin;
        QTest::newRow("Enter on a copy button") << QStringLiteral("loginField/trailingButton") << int(Qt::Key_Enter) << noLogin;
        QTest::newRow("Return in the login field does nothing") << QStringLiteral("loginField") << int(Qt::Key_Return) << QStringLiteral("Prêt.");
    }

    void keysPressTheFocusedControl()
    {
        QFETCH(QString, target);
        QFETCH(int, key);
        QFETCH(QString, status);
        LauncherHomePageState s(test::screenOnlyDependencies());
        test::QmlWindow w(&s);
        QVERIFY(activate(w));
        QVERIFY(tabTo(w, target));
        QCOMPARE(s.statusMessage(), QStringLiteral("Prêt."));
        QTest::keyClick(w.window(), Qt::Key(key));
        w.settle();
        QCOMPARE(s.statusMessage(), status);
        QCOMPARE(w.item(QStringLiteral("statusLine"))->property("text").toString(), status);
    }

    void theFocusedControlIsScrolledIntoView()
    {
        LauncherHomePageState s(test::screenOnlyDependencies());
        test::QmlWindow w(&s, QSize(1000, 480));
        QVERIFY(activate(w));
        QQuickItem *scroller = w.item(QStringLiteral("scroller"));
        QCOMPARE(scroller->property("contentY").toReal(), 0.0);
        for (const QString &target : {QStringLiteral("joinButton"), QStringLiteral("tokenField")}) {
            QVERIFY(tabTo(w, target));
            w.settle();
            QQuickItem *control = test::namedControl(w.window()->activeFocusItem());
            QVERIFY(control);
            const QRectF area = control->mapRectToItem(scroller, QRectF(0, 0, control->width(), control->height()));
            QVERIFY2(area.top() >= 0 && area.bottom() <= scroller->height(),
                     qPrintable(QStringLiteral("%1 at %2..%3 of %4").arg(target).arg(area.top()).arg(area.bottom()).arg(scroller->height())));
        }
    }
};

QTEST_MAIN(KeyboardTest)
#include "tst_keyboard.moc"
