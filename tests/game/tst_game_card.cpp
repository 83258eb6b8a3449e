// The game connection card in the real window (Material look under the X display): its
// fields, copy buttons, read-only path, masked password and the two buttons.

#include "backend/event_session.h"
#include "game/luanti_game.h"
#include "game_fixture.h"
#include "support/qml_window.h"

#include "app/system_platform.h"
#include "settings/keychain_credential_store.h"
#include "settings/local_settings.h"
#include "page/launcher_home_page_state.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QTest>

using namespace twc;

namespace {

struct Card {
    test::LauncherFolder folder;
    std::shared_ptr<test::ChosenEnvironment> environment = std::make_shared<test::ChosenEnvironment>();
    std::shared_ptr<LocalSettings> settings;
    std::unique_ptr<LauncherHomePageState> state;

    Card()
    {
        environment->executable = folder.executable();
        settings = std::make_shared<LocalSettings>(
            folder.root() + QStringLiteral("/config/settings.json"),
            std::make_shared<KeychainCredentialStore>(QStringLiteral("Tarnwick Dudevod tests")));
        PageDependencies deps;
        deps.files = std::make_shared<test::FilesWithoutDistributionGames>();
        deps.environment = environment;
        deps.processes = std::make_shared<DetachedProcessStarter>();
        deps.clipboard = std::make_shared<SystemClipboard>();
        deps.settings = settings;
        deps.defaultLuantiHost = QStringLiteral("jeu.example");
        deps.backendBaseUrl = QStringLiteral("https://api.example");
        state = std::make_unique<LauncherHomePageState>(deps);
    }
};

QQuickItem *input(QQuickItem *field)
{
    auto *found = field->findChild<QQuickItem *>(QStringLiteral("input"));
    if (!found)
        qFatal("field without input");
    return found;
}

QQuickItem *trailingButton(QQuickItem *field)
{
    return field->findChild<QQuickItem *>(QStringLiteral("trailingButton"));
}

void click(QQuickWindow *window, QQuickItem *item)
{
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}

void typeText(QQuickWindow *window, const QString &text)
{
    for (QChar c : text)
        QTest::keyClick(window, c.toLatin1());
}

EditableText *modelOf(LauncherHomePageState &s, const QString &field)
{
    if (field == QLatin1String("hostField"))
        return s.game()->hostField();
    if (field == QLatin1String("portField"))
        return s.game()->portField();
    if (field == QLatin1String("loginField"))
        return s.game()->playerNameField();
    if (field == QLatin1String("passwordField"))
        return s.game()->passwordField();
    return s.game()->luantiPathField();
}

} // namespace

class GameCardTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void titleAndOrder()
    {
        Card c;
        test::QmlWindow w(c.state.get());
        QQuickItem *title = w.item(QStringLiteral("gameCardTitle"));
        QCOMPARE(title->property("text").toString(), QStringLiteral("Connexion Luanti"));
        const QFont font = title->property("font").value<QFont>();
        QCOMPARE(font.pixelSize(), 18);
        QCOMPARE(font.weight(), QFont::Bold);

        // Top to bottom: title, address and port on one row, path, login, password, buttons.
        auto top = [&w](const char *name) { return w.item(QString::fromLatin1(name))->mapToScene({0, 0}).y(); };
        QCOMPARE(top("hostField"), top("portField"));
        QVERIFY(top("gameCardTitle") < top("hostField"));
        QVERIFY(top("hostField") < top("pathField"));
        QVERIFY(top("pathField") < top("loginField"));
        QVERIFY(top("loginField") < top("passwordField"));
        QVERIFY(top("passwordField") < top("launchButton"));

        // Three shares for the address, one for the port, 12 between.
        QQuickItem *host = w.item(QStringLiteral("hostField"));
        QQuickItem *port = w.item(QStringLiteral("portField"));
        QVERIFY2(qAbs(host->width() - 3 * port->width()) <= 2.0,
                 qPrintable(QStringLiteral("%1 vs %2").arg(host->width()).arg(port->width())));
        QCOMPARE(port->mapToScene({0, 0}).x() - (host->mapToScene({0, 0}).x() + host->width()), 12.0);
        w.savePng(QStringLiteral("game-card"));
    }

    void fieldsAndCopyButtons_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("tooltip"); // empty: no copy button
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("status"); // after pressing the copy button
        QTest::addColumn<QString>("clipboard");
        QTest::newRow("address") << "hostField" << "Adresse serveur Luanti" << "Copier le serveur" << " 127.0.0.1"
                                 << QString::fromUtf8("Serveur Luanti copié : 127.0.0.1") << "127.0.0.1";
        QTest::newRow("port") << "portField" << "Port" << "Copier le port" << "30001"
                              << QString::fromUtf8("Port Luanti copié : 30001") << "30001";
        QTest::newRow("login") << "loginField" << "Login Luanti" << "Copier le login" << "alice "
                               << QString::fromUtf8("Login Luanti copié : alice") << "alice";
        QTest::newRow("password") << "passwordField"
                                  << QString::fromUtf8("Mot de passe Luanti — à copier dans Luanti si nécessaire")
                                  << "Copier le mot de passe" << " s3cret "
                                  << QString::fromUtf8("Mot de passe Luanti copié : ********") << "s3cret";
        QTest::newRow("path") << "pathField" << QString::fromUtf8("Luanti détecté automatiquement") << "" << "/x/luanti"
                              << QString::fromUtf8("Prêt.") << "";
    }
    void fieldsAndCopyButtons()
    {
        QFETCH(QString, field);
        QFETCH(QString, label);
        QFETCH(QString, tooltip);
        QFETCH(QString, typed);
        QFETCH(QString, status);
        QFETCH(QString, clipboard);

        Card c;
        test::QmlWindow w(c.state.get());
        QQuickItem *item = w.item(field);
        QCOMPARE(item->property("label").toString(), label);
        QQuickItem *button = trailingButton(item);
        QCOMPARE(button->isVisible(), !tooltip.isEmpty());
        if (tooltip.isEmpty())
            return;
        QCOMPARE(QQmlProperty(button, QStringLiteral("ToolTip.text"), qmlContext(button)).read().toString(), tooltip);

        QGuiApplication::clipboard()->clear();
        modelOf(*c.state, field)->setText(typed);
        click(w.window(), button);
        QTRY_COMPARE(c.state->statusMessage(), status);
        QCOMPARE(QGuiApplication::clipboard()->text(), clipboard);
        QCOMPARE(modelOf(*c.state, field)->text(), typed); // the field keeps what was typed
        // The tooltip shows on hover.
        QTest::mouseMove(w.window(), button->mapToScene({button->width() / 2, button->height() / 2}).toPoint());
        QTRY_VERIFY(QQmlProperty(button, QStringLiteral("ToolTip.visible"), qmlContext(button)).read().toBool());
    }

    void typingReachesThePageState()
    {
        Card c;
        test::QmlWindow w(c.state.get());
        // The port takes any characters; the launch reads it as an integer.
        QQuickItem *port = input(w.item(QStringLiteral("portField")));
        port->forceActiveFocus();
        typeText(w.window(), QStringLiteral("abc12"));
        QCOMPARE(c.state->game()->portField()->text(), QStringLiteral("abc12"));

        QQuickItem *login = input(w.item(QStringLiteral("loginField")));
        login->forceActiveFocus();
        typeText(w.window(), QStringLiteral("bob "));
        QCOMPARE(c.state->game()->playerNameField()->text(), QStringLiteral("bob "));
    }

    void passwordShownAsBullets()
    {
        Card c;
        test::QmlWindow w(c.state.get());
        QQuickItem *field = w.item(QStringLiteral("passwordField"));
        QQuickItem *in = input(field);
        in->forceActiveFocus();
        typeText(w.window(), QStringLiteral("p4ss word"));
        w.settle();
        QCOMPARE(c.state->game()->passwordField()->text(), QStringLiteral("p4ss word"));
        QCOMPARE(in->property("displayText").toString(), QString(9, QChar(0x2022)));
        // The note under the field.
        bool noteFound = false;
        for (QQuickItem *child : field->childItems())
            noteFound |= child->isVisible()
                         && child->property("text").toString()
                                == QStringLiteral("Luanti peut ne pas remplir automatiquement ce champ.");
        QVERIFY(noteFound);
        w.savePng(QStringLiteral("game-card-password"));
    }

    void pathIsReadOnlyButCopiable()
    {
        Card c;
        test::QmlWindow w(c.state.get());
        c.state->game()->luantiPathField()->setText(QStringLiteral("/opt/jeu/luanti/bin/luanti"));
        w.settle();
        QQuickItem *in = input(w.item(QStringLiteral("pathField")));
        QCOMPARE(in->property("text").toString(), QStringLiteral("/opt/jeu/luanti/bin/luanti"));
        in->forceActiveFocus();
        typeText(w.window(), QStringLiteral("xyz"));
        QTest::keyClick(w.window(), Qt::Key_Backspace);
        QCOMPARE(c.state->game()->luantiPathField()->text(), QStringLiteral("/opt/jeu/luanti/bin/luanti"));
        QGuiApplication::clipboard()->clear();
        QTest::keyClick(w.window(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(w.window(), Qt::Key_C, Qt::ControlModifier);
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("/opt/jeu/luanti/bin/luanti"));
    }

    void buttons()
    {
        Card c;
        test::QmlWindow w(c.state.get());
        QQuickItem *launch = w.item(QStringLiteral("launchButton"));
        QQuickItem *save = w.item(QStringLiteral("saveButton"));
        QCOMPARE(launch->property("text").toString(), QStringLiteral("Lancer Luanti"));
        QCOMPARE(save->property("text").toString(), QStringLiteral("Enregistrer"));
        QVERIFY(launch->isEnabled() && save->isEnabled());
        QCOMPARE(launch->mapToScene({0, 0}).y(), save->mapToScene({0, 0}).y());
        QCOMPARE(save->mapToScene({0, 0}).x() - (launch->mapToScene({0, 0}).x() + launch->width()), 10.0);

        // Saving shows nothing and writes the fields.
        c.state->game()->playerNameField()->setText(QStringLiteral(" carol "));
        click(w.window(), save);
        QTRY_VERIFY(QFile::exists(c.settings->filePath()));
        QTRY_COMPARE(twc::test::await(c.settings->readText(QStringLiteral("player_name"))),
                     std::optional<QString>(QStringLiteral("carol")));
        QCOMPARE(c.state->statusMessage(), QString::fromUtf8("Prêt."));

        // Launching with no game anywhere names the missing game.
        click(w.window(), launch);
        QTRY_VERIFY(c.state->statusMessage().startsWith(QStringLiteral("Luanti introuvable : ")
                                                        + c.folder.launcher() + "/luanti/luanti.AppImage\n"));
        QCOMPARE(c.state->game()->luantiPathField()->text(), c.folder.launcher() + "/luanti/luanti.AppImage");
        w.settle();
        QCOMPARE(input(w.item(QStringLiteral("pathField")))->property("text").toString(),
                 c.folder.launcher() + "/luanti/luanti.AppImage");
    }

    void buttonsWrapInANarrowCard()
    {
        Card c;
        test::QmlWindow w(c.state.get());
        // The window keeps its texts whole by a minimum width; the card alone, as narrow as a
        // large system font would make it, still wraps its buttons.
        w.window()->setMinimumWidth(0);
        w.window()->resize(290, 900);
        QTRY_COMPARE(w.window()->width(), 290);
        w.settle();
        QQuickItem *launch = w.item(QStringLiteral("launchButton"));
        QQuickItem *save = w.item(QStringLiteral("saveButton"));
        QCOMPARE(save->mapToScene({0, 0}).x(), launch->mapToScene({0, 0}).x());
        QCOMPARE(save->mapToScene({0, 0}).y() - (launch->mapToScene({0, 0}).y() + launch->height()), 10.0);
        w.savePng(QStringLiteral("game-card-narrow"));
    }
};

QTEST_MAIN(GameCardTest)
#include "tst_game_card.moc"
