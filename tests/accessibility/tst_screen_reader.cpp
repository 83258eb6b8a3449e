// The real window under the session's X display, read through the real accessibility bus
// (AT-SPI) by a Python client, as a screen reader reads it: names and roles of every
// control, nothing of the masked fields' content, and status changes exposed.

#include "backend/event_session.h"
#include "game/luanti_game.h"
#include "support/qml_window.h"
#include "support/screen_only_page.h"

#include "app/system_platform.h"
#include "page/launcher_home_page_state.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTest>

using namespace twc;

namespace {

// The copy buttons need the clipboard.
PageDependencies clipboardOnly()
{
    PageDependencies deps = test::screenOnlyDependencies();
    deps.clipboard = std::make_shared<SystemClipboard>();
    return deps;
}

const QString kToken = QStringLiteral("jeton-9f3a61c2");
const QString kPassword = QStringLiteral("Mdp-7Kq2xZ");

// [role, name] pairs every walk must find. Qt 6.4 exposes every Text item as a label
// (its role cannot be set), so titles are texts rather than headings; masked fields are
// plain text fields whose name says "masqué" (a password role would hide the name).
QJsonArray expectedControls()
{
    const QList<std::pair<const char *, QString>> rows = {
        {"text", QStringLiteral("Connexion événement")},
        {"field", QStringLiteral("Token Tarnwick, masqué")},
        {"button", QStringLiteral("Préparer la connexion")},
        {"text", QStringLiteral("Identité")},
        {"field", QStringLiteral("Adresse serveur Luanti")},
        {"button", QStringLiteral("Copier le serveur")},
        {"field", QStringLiteral("Port")},
        {"button", QStringLiteral("Copier le port")},
        {"field", QStringLiteral("Luanti détecté automatiquement")},
        {"field", QStringLiteral("Login Luanti")},
        {"button", QStringLiteral("Copier le login")},
        {"field", QStringLiteral("Mot de passe Luanti — à copier dans Luanti si nécessaire, masqué")},
        {"button", QStringLiteral("Copier le mot de passe")},
        {"button", QStringLiteral("Lancer Luanti")},
        {"button", QStringLiteral("Enregistrer")},
        {"switch", QStringLiteral("Connecter automatiquement quand Luanti est détecté")},
        {"list", QStringLiteral("Entrée micro")},
        {"list", QStringLiteral("Sortie audio")},
        {"button", QStringLiteral("Rafraîchir périphériques audio")},
        {"button", QStringLiteral("Rejoindre la voix")},
        {"button", QStringLiteral("Micro actif")},
        {"button", QStringLiteral("Quitter la voix")},
        {"slider", QStringLiteral("Volume sortie")},
        {"text", QStringLiteral("Prêt.")},
    };
    QJsonArray out;
    for (const auto &[role, name] : rows)
        out.append(QJsonArray{QString::fromLatin1(role), name});
    return out;
}

} // namespace

class ScreenReaderTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"),
                 "the accessibility bus needs the X display (run inside scripts/test-session.sh)");
        QVERIFY2(QFile::exists(QStringLiteral("/usr/bin/python3")), "Debian's python3 with python3-pyatspi is needed");
    }

    void walkTheWindow_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("press");
        QTest::addColumn<QString>("status");
        QTest::newRow("copying the password shows the mask, never the password")
            << kToken << QStringLiteral("alice") << QStringLiteral("Copier le mot de passe")
            << QStringLiteral("Mot de passe Luanti copié : ********");
        QTest::newRow("an empty login to copy")
            << kToken << QString() << QStringLiteral("Copier le login") << QStringLiteral("Login Luanti vide, rien à copier.");
        QTest::newRow("preparing without a token")
            << QString() << QStringLiteral("alice") << QStringLiteral("Préparer la connexion") << QStringLiteral("Token manquant.");
    }

    void walkTheWindow()
    {
        QFETCH(QString, token);
        QFETCH(QString, login);
        QFETCH(QString, press);
        QFETCH(QString, status);
        LauncherHomePageState s(clipboardOnly());
        s.session()->tokenField()->setText(token);
        s.game()->playerNameField()->setText(login);
        s.game()->passwordField()->setText(kPassword);
        test::QmlWindow w(&s);

        QProcess client;
        client.setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TWC_APP_PID"), QString::number(QCoreApplication::applicationPid()));
        env.insert(QStringLiteral("TWC_SECRETS"), kToken + QLatin1Char('\n') + kPassword);
        env.insert(QStringLiteral("TWC_EXPECT"), QString::fromUtf8(QJsonDocument(expectedControls()).toJson(QJsonDocument::Compact)));
        env.insert(QStringLiteral("TWC_PRESS"), press + QLatin1Char('\n') + status);
        client.setProcessEnvironment(env);
        client.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(TWC_SOURCE_DIR "/tests/accessibility/atspi_check.py")});
        QVERIFY(client.waitForStarted());
        // The launcher answers the client's calls from its own event loop: keep it turning.
        QTRY_VERIFY_WITH_TIMEOUT(client.state() == QProcess::NotRunning, 90000);
        const QString output = QString::fromUtf8(client.readAll());
        std::fprintf(stderr, "%s", qPrintable(output));
        QCOMPARE(client.exitStatus(), QProcess::NormalExit);
        QVERIFY2(client.exitCode() == 0, "the accessibility walk found faults (FAIL lines above)");
        QCOMPARE(s.statusMessage(), status);
    }
};

QTEST_MAIN(ScreenReaderTest)
#include "tst_screen_reader.moc"
