// Copying a game connection value: on the real system clipboard of the X display (read back
// in the process and by xclip from outside), with the status line the user sees.

#include "backend/event_session.h"
#include "game/luanti_game.h"
#include "game_fixture.h"

#include "app/system_platform.h"
#include "state/failure.h"
#include "page/launcher_home_page_state.h"

#include <QClipboard>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QTest>

using namespace twc;

namespace {

// A clipboard that refuses the text, as a platform without one does.
class RefusingClipboard final : public Clipboard {
public:
    QCoro::Task<void> setText(QString) override
    {
        throw Failure(QStringLiteral("clipboard unavailable"));
        co_return;
    }
};

std::unique_ptr<LauncherHomePageState> stateWith(std::shared_ptr<Clipboard> clipboard)
{
    PageDependencies deps;
    deps.clipboard = std::move(clipboard);
    deps.defaultLuantiHost = QStringLiteral("jeu.example");
    return std::make_unique<LauncherHomePageState>(deps);
}

const QString kSentinel = QStringLiteral("before the copy");

} // namespace

class CopyToClipboardTest : public QObject {
    Q_OBJECT

    // The X selection, as another program reads it.
    QString readWithXclip()
    {
        QProcess xclip;
        xclip.start(QStringLiteral("xclip"), {"-o", "-selection", "clipboard"});
        // The event loop keeps running: this process owns the selection and must answer.
        if (!xclip.waitForStarted())
            return QStringLiteral("(xclip did not start)");
        QDeadlineTimer deadline(10000);
        while (xclip.state() != QProcess::NotRunning && !deadline.hasExpired())
            QTest::qWait(10);
        return QString::fromUtf8(xclip.readAllStandardOutput());
    }

private Q_SLOTS:
    void initTestCase()
    {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    }

    void copiesTheTrimmedText_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("clipboard");
        QTest::addColumn<bool>("secret");
        QTest::newRow("server") << "Serveur Luanti" << "  127.0.0.1 " << QString::fromUtf8("Serveur Luanti copié : 127.0.0.1")
                                << "127.0.0.1" << false;
        QTest::newRow("port") << "Port Luanti" << "30001" << QString::fromUtf8("Port Luanti copié : 30001") << "30001" << false;
        QTest::newRow("login with a trailing space")
            << "Login Luanti" << QString::fromUtf8("Élodie ") << QString::fromUtf8("Login Luanti copié : Élodie")
            << QString::fromUtf8("Élodie") << false;
        QTest::newRow("password masked in the status, real on the clipboard")
            << "Mot de passe Luanti" << " s3cret pass\t" << QString::fromUtf8("Mot de passe Luanti copié : ********")
            << "s3cret pass" << true;
        QTest::newRow("only spaces") << "Login Luanti" << "   " << QString::fromUtf8("Login Luanti vide, rien à copier.")
                                     << kSentinel << false;
        QTest::newRow("empty password") << "Mot de passe Luanti" << ""
                                        << QString::fromUtf8("Mot de passe Luanti vide, rien à copier.") << kSentinel << true;
    }
    void copiesTheTrimmedText()
    {
        QFETCH(QString, label);
        QFETCH(QString, text);
        QFETCH(QString, status);
        QFETCH(QString, clipboard);
        QFETCH(bool, secret);

        QGuiApplication::clipboard()->setText(kSentinel);
        auto state = stateWith(std::make_shared<SystemClipboard>());
        QCoreApplication::processEvents();
        const int rebuilds = state->rebuildCount();

        twc::test::await(state->game()->copyToClipboard(label, text, secret));
        QCOMPARE(state->statusMessage(), status);
        QTRY_COMPARE(state->rebuildCount(), rebuilds + 1);
        QCOMPARE(QGuiApplication::clipboard()->text(), clipboard);
        QCOMPARE(readWithXclip(), clipboard);
    }

    void copiedPasswordIsMaskedOnTheConsole()
    {
        auto state = stateWith(std::make_shared<SystemClipboard>());
        // Secret because it comes from the password field, whatever the label says.
        state->game()->passwordField()->setText(QStringLiteral(" tr0ub4dor "));
        state->game()->pressCopyField(QStringLiteral("Copie"), state->game()->passwordField());
        QTRY_COMPARE(state->statusMessage(), QString::fromUtf8("Copie copié : ********"));
        twc::test::ConsoleCapture console;
        debug::line(QStringLiteral("mot de passe tr0ub4dor"));
        QCOMPARE(console.lines, QStringList{"mot de passe ********"});
    }

    void refusedCopyKeepsTheStatus()
    {
        auto state = stateWith(std::make_shared<RefusingClipboard>());
        twc::test::ConsoleCapture console;
        state->game()->pressCopy(QStringLiteral("Login Luanti"), QStringLiteral("alice"));
        QTRY_COMPARE(console.lines.size(), 1);
        QVERIFY2(console.lines[0].contains(QStringLiteral("clipboard unavailable")), qPrintable(console.lines[0]));
        QCOMPARE(state->statusMessage(), QString::fromUtf8("Prêt."));
    }
};

QTEST_MAIN(CopyToClipboardTest)
#include "tst_copy_to_clipboard.moc"
