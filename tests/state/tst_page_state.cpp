// The page state's defaults, its repaint rule and its orderly end.

#include "support/page_state_access.h"
#include "state/debug_console.h"
#include "state/launcher_home_page_state.h"
#include "state/masking.h"
#include "state/secrets.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>


using namespace twc;

namespace {

// Records calls in one shared journal so the order of dispose's steps can be read back.
class JournalRoom final : public VoiceRoomClient {
public:
    explicit JournalRoom(QStringList *journal) : m_journal(journal) {}
    QCoro::Task<void> connect(QString, QString) override { co_return; }
    QCoro::Task<void> setMicrophoneEnabled(bool) override { co_return; }
    bool hasLocalParticipant() const override { return true; }
    QCoro::Task<void> disconnect() override
    {
        m_journal->append(QStringLiteral("disconnect started"));
        co_return;
    }
    QCoro::Task<void> selectAudioInput(AudioDevice) override { co_return; }
    QCoro::Task<void> selectAudioOutput(AudioDevice) override { co_return; }

private:
    QStringList *m_journal;
};

PageDependencies bareDependencies()
{
    PageDependencies deps;
    deps.defaultLuantiHost = QStringLiteral("jeu.example");
    deps.backendBaseUrl = QStringLiteral("https://api.example");
    return deps;
}

} // namespace

class PageStateTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void defaultsOfEveryField()
    {
        LauncherHomePageState s(bareDependencies());
        for (EditableText *t : {s.tokenField(), s.playerNameField(), s.passwordField(), s.luantiPathField(),
                                s.hostField(), s.portField()}) {
            QVERIFY(t);
            QCOMPARE(t->text(), QString());
        }
        QCOMPARE(s.autoConnectVoice(), true);
        QCOMPARE(s.voiceConnected(), false);
        QCOMPARE(s.voiceConnecting(), false);
        QCOMPARE(s.microphoneEnabled(), true);
        QCOMPARE(s.outputVolume(), 1.0);
        QCOMPARE(s.statusMessage(), QStringLiteral("Prêt."));
        QCOMPARE(s.eventName(), QStringLiteral("—"));
        QCOMPARE(s.userLabel(), QStringLiteral("—"));
        QCOMPARE(s.voiceStatus(), QStringLiteral("Voix inactive"));
        QCOMPARE(s.presenceStatus(), QStringLiteral("Présence Luanti non détectée"));
        QVERIFY(!s.currentVoiceRoom().has_value());
        QCOMPARE(s.luantiHost(), QStringLiteral("jeu.example"));
        QCOMPARE(s.luantiPort(), 30001);
        QVERIFY(!s.eventId().has_value());
        QCOMPARE(s.luantiRoom(), QStringLiteral("event_1_lobby"));
        QVERIFY(!s.presenceTimerActive());
        QVERIFY(!s.voiceRoomPresent());
        QCOMPARE(s.presenceFailures(), 0);
        QVERIFY(s.inputDevices().isEmpty());
        QVERIFY(s.outputDevices().isEmpty());
        QVERIFY(!s.selectedInputDeviceId().has_value());
        QVERIFY(!s.selectedOutputDeviceId().has_value());
        QCOMPARE(s.searchingDevices(), false);
        QCOMPARE(s.loadingDevices(), false);
        QVERIFY(s.mounted());
    }

    void editableTextsAreCreatedInTableOrder()
    {
        LauncherHomePageState s(bareDependencies());
        const QList<EditableText *> texts = s.findChildren<EditableText *>(Qt::FindDirectChildrenOnly);
        const QList<EditableText *> expected{s.tokenField(), s.playerNameField(), s.passwordField(),
                                             s.luantiPathField(), s.hostField(), s.portField()};
        QCOMPARE(texts, expected);
    }

    void severalRequestsGiveOneRebuild()
    {
        LauncherHomePageState s(bareDependencies());
        QSignalSpy spy(&s, &LauncherHomePageState::changed);
        s.requestRepaint();
        s.requestRepaint();
        s.requestRepaint();
        QCOMPARE(spy.count(), 0); // never at once: only when control returns to the loop
        QCoreApplication::processEvents();
        QCOMPARE(spy.count(), 1);
        QCOMPARE(s.rebuildCount(), 1);
        QCoreApplication::processEvents();
        QCOMPARE(spy.count(), 1);
    }

    void rebuildDrawsValuesOfItsOwnMoment()
    {
        LauncherHomePageState s(bareDependencies());
        QStringList seen;
        connect(&s, &LauncherHomePageState::changed, &s,
                [&] { seen << s.statusMessage() + QLatin1Char('|') + s.voiceStatus(); });

        // A field changed after the request but before the next suspension shows in that rebuild.
        PageStateTestAccess::setStatus(s, QStringLiteral("un"));
        s.requestRepaint();
        PageStateTestAccess::setVoiceStatus(s, QStringLiteral("tard"));
        QCoreApplication::processEvents();
        QCOMPARE(seen, QStringList{QStringLiteral("un|tard")});

        // A change without a request of its own waits for the next rebuild.
        PageStateTestAccess::setVoiceStatus(s, QStringLiteral("sans demande"));
        QCoreApplication::processEvents();
        QCOMPARE(seen.size(), 1);
        PageStateTestAccess::setStatus(s, QStringLiteral("deux"));
        s.requestRepaint();
        QCoreApplication::processEvents();
        QCOMPARE(seen.last(), QStringLiteral("deux|sans demande"));
    }

    void repaintAcrossACoroutineSuspension()
    {
        LauncherHomePageState s(bareDependencies());
        QSignalSpy spy(&s, &LauncherHomePageState::changed);
        auto operation = [&]() -> QCoro::Task<> {
            PageStateTestAccess::setStatus(s, QStringLiteral("avant"));
            s.requestRepaint();
            s.requestRepaint();
            QTimer timer;
            timer.setSingleShot(true);
            timer.start(10);
            co_await timer; // suspension: the pending rebuild happens here
            PageStateTestAccess::setStatus(s, QStringLiteral("après"));
            s.requestRepaint();
        };
        QCoro::waitFor(operation());
        QCoreApplication::processEvents();
        QCOMPARE(spy.count(), 2);
        QCOMPARE(s.statusMessage(), QStringLiteral("après"));
    }

    void disposeCancelsTimerStartsDisconnectReleasesTextsInOrder()
    {
        LauncherHomePageState s(bareDependencies());
        QStringList journal;
        PageStateTestAccess::startTimer(s);
        QPointer<QTimer> timer = PageStateTestAccess::timer(s);
        connect(timer, &QTimer::destroyed, &s, [&] { journal << QStringLiteral("timer gone"); });
        PageStateTestAccess::setRoom(s, std::make_shared<JournalRoom>(&journal));
        const QStringList names{QStringLiteral("token"), QStringLiteral("login"), QStringLiteral("password"),
                                QStringLiteral("path"), QStringLiteral("host"), QStringLiteral("port")};
        const QList<EditableText *> texts{s.tokenField(), s.playerNameField(), s.passwordField(),
                                          s.luantiPathField(), s.hostField(), s.portField()};
        for (int i = 0; i < texts.size(); ++i)
            connect(texts[i], &EditableText::released, &s, [&, i] { journal << names[i]; });
        QSignalSpy repaints(&s, &LauncherHomePageState::changed);

        s.dispose();

        QVERIFY(!timer || !timer->isActive());
        QVERIFY(!s.presenceTimerActive());
        QCOMPARE(journal, (QStringList{QStringLiteral("disconnect started")} + names));
        QVERIFY(s.voiceRoomPresent()); // no field is cleared
        QVERIFY(!s.mounted());
        QCoreApplication::processEvents();
        QCOMPARE(repaints.count(), 0);
        // A released holder stays readable for operations still under way.
        QCOMPARE(s.tokenField()->text(), QString());
    }

    void repaintAfterDisposeAppliesFieldsButDrawsNothing()
    {
        LauncherHomePageState s(bareDependencies());
        s.dispose();
        QSignalSpy spy(&s, &LauncherHomePageState::changed);
        PageStateTestAccess::setStatus(s, QStringLiteral("tardif"));
        s.requestRepaint();
        QCoreApplication::processEvents();
        QCOMPARE(spy.count(), 0);
        QCOMPARE(s.statusMessage(), QStringLiteral("tardif"));
    }

    void editableTextKeepsCursorAndClamps()
    {
        EditableText t;
        t.setText(QStringLiteral("abcdef"));
        QCOMPARE(t.cursorPosition(), 6);
        t.setCursorPosition(2);
        QCOMPARE(t.cursorPosition(), 2);
        t.setCursorPosition(99);
        QCOMPARE(t.cursorPosition(), 6);
        t.setText(QStringLiteral("ab"));
        QCOMPARE(t.cursorPosition(), 2);
    }

    void debugConsoleMasksRegisteredSecretsInAllForms_data()
    {
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QString>("line");
        QTest::newRow("plain") << QStringLiteral("tok123") << QStringLiteral("GET /a?token=tok123 failed");
        QTest::newRow("query form") << QStringLiteral("a b/é") << QStringLiteral("url ?token=a+b%2F%C3%A9 x");
        QTest::newRow("component form") << QStringLiteral("a b!") << QStringLiteral("url &token=a%20b! x");
        QTest::newRow("inside a word") << QStringLiteral("err") << QStringLiteral("terrible error");
        QTest::newRow("escaped in JSON") << QStringLiteral("q\"u\\o/té") << QStringLiteral("{\"detail\":\"q\\\"u\\\\o/té\"}");
        QTest::newRow("padded as typed, trimmed in the line") << QStringLiteral("  padded-tok ")
                                                               << QStringLiteral("token=padded-tok;");
    }

    void debugConsoleMasksRegisteredSecretsInAllForms()
    {
        QFETCH(QString, secret);
        QFETCH(QString, line);
        QStringList captured;
        debug::setSink([&](const QString &l) { captured << l; });
        SecretSet::current().add(SecretSet::Kind::EventToken, secret);
        debug::line(line);
        debug::setSink(nullptr);
        QCOMPARE(captured.size(), 1);
        QVERIFY2(captured[0].contains(kMask), qPrintable(captured[0]));
        QVERIFY2(!captured[0].contains(secret), qPrintable(captured[0]));
    }
};

QTEST_GUILESS_MAIN(PageStateTest)
#include "tst_page_state.moc"
