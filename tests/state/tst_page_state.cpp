// The page state's defaults, its repaint rule and its orderly end.

#include "support/page_state_access.h"
#include "backend/event_session.h"
#include "game/luanti_game.h"
#include "state/debug_console.h"
#include "page/launcher_home_page_state.h"
#include "state/masking.h"
#include "state/secrets.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <map>
#include <memory>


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

// The six editable texts in the order of the page's table of fields.
QList<EditableText *> textsInTableOrder(const LauncherHomePageState &s)
{
    return {s.session()->tokenField(),      s.game()->playerNameField(), s.game()->passwordField(),
            s.game()->luantiPathField(), s.game()->hostField(),       s.game()->portField()};
}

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
        for (EditableText *t : textsInTableOrder(s)) {
            QVERIFY(t);
            QCOMPARE(t->text(), QString());
        }
        QCOMPARE(s.voice()->autoConnectVoice(), true);
        QCOMPARE(s.voice()->voiceConnected(), false);
        QCOMPARE(s.voice()->voiceConnecting(), false);
        QCOMPARE(s.voice()->microphoneEnabled(), true);
        QCOMPARE(s.roomPanel()->outputVolume(), 1.0);
        QCOMPARE(s.statusMessage(), QStringLiteral("Prêt."));
        QCOMPARE(s.session()->eventName(), QStringLiteral("—"));
        QCOMPARE(s.session()->userLabel(), QStringLiteral("—"));
        QCOMPARE(s.session()->backendBaseUrl(), QStringLiteral("https://api.example"));
        QCOMPARE(s.session()->sessionToken(), QString());
        QCOMPARE(s.voice()->voiceStatus(), QStringLiteral("Voix inactive"));
        QCOMPARE(s.voice()->presenceStatus(), QStringLiteral("Présence Luanti non détectée"));
        QVERIFY(!s.voice()->currentVoiceRoom().has_value());
        QCOMPARE(s.game()->luantiHost(), QStringLiteral("jeu.example"));
        QCOMPARE(s.game()->luantiPort(), 30001);
        QVERIFY(!s.session()->eventId().has_value());
        QCOMPARE(s.voice()->luantiRoom(), QStringLiteral("event_1_lobby"));
        QVERIFY(!s.voice()->presenceTimerActive());
        QVERIFY(!s.voice()->voiceRoomPresent());
        QCOMPARE(s.voice()->presenceFailures(), 0);
        QVERIFY(s.audioDevices()->inputDevices().isEmpty());
        QVERIFY(s.audioDevices()->outputDevices().isEmpty());
        QVERIFY(!s.audioDevices()->selectedInputDeviceId().has_value());
        QVERIFY(!s.audioDevices()->selectedOutputDeviceId().has_value());
        QCOMPARE(s.audioDevices()->searchingDevices(), false);
        QCOMPARE(s.audioDevices()->loadingDevices(), false);
        QVERIFY(s.mounted());
    }

    void editableTextsAreCreatedInTableOrder()
    {
        LauncherHomePageState s(bareDependencies());
        // Each part owns its texts; the session's part is created first.
        const QList<EditableText *> texts = s.session()->findChildren<EditableText *>(Qt::FindDirectChildrenOnly)
                                            + s.game()->findChildren<EditableText *>(Qt::FindDirectChildrenOnly);
        QCOMPARE(texts, textsInTableOrder(s));
        QVERIFY(s.findChildren<EditableText *>(Qt::FindDirectChildrenOnly).isEmpty());
    }

    // The page and each of its parts keep the repaint rule on their own notification:
    // requests of one never repaint another.
    void severalRequestsGiveOneRebuild_data()
    {
        QTest::addColumn<QString>("requester");
        QTest::newRow("page") << QStringLiteral("page");
        QTest::newRow("event session") << QStringLiteral("session");
        QTest::newRow("game") << QStringLiteral("game");
        QTest::newRow("voice session") << QStringLiteral("voice");
        QTest::newRow("room panel") << QStringLiteral("panel");
        QTest::newRow("audio devices") << QStringLiteral("devices");
    }

    void severalRequestsGiveOneRebuild()
    {
        QFETCH(QString, requester);
        LauncherHomePageState s(bareDependencies());
        const QHash<QString, QObject *> notifiers{
            {QStringLiteral("page"), &s}, {QStringLiteral("session"), s.session()}, {QStringLiteral("game"), s.game()},
            {QStringLiteral("voice"), s.voice()}, {QStringLiteral("panel"), s.roomPanel()}, {QStringLiteral("devices"), s.audioDevices()}};
        const auto rebuilds = [&s](const QString &name) {
            return name == u"page" ? s.rebuildCount()
                   : name == u"session" ? s.session()->rebuildCount()
                   : name == u"game"    ? s.game()->rebuildCount()
                   : name == u"voice"   ? s.voice()->rebuildCount()
                   : name == u"panel"   ? s.roomPanel()->rebuildCount()
                                        : s.audioDevices()->rebuildCount();
        };
        std::map<QString, std::unique_ptr<QSignalSpy>> spies;
        for (auto it = notifiers.cbegin(); it != notifiers.cend(); ++it)
            spies[it.key()] = std::make_unique<QSignalSpy>(it.value(), SIGNAL(changed()));
        for (int i = 0; i < 3; ++i) {
            if (requester == u"page")
                s.requestRepaint();
            else if (requester == u"session")
                s.session()->requestRepaint();
            else if (requester == u"game")
                s.game()->requestRepaint();
            else if (requester == u"voice")
                s.voice()->requestRepaint();
            else if (requester == u"panel")
                s.roomPanel()->requestRepaint();
            else
                s.audioDevices()->requestRepaint();
        }
        QCOMPARE(spies[requester]->count(), 0); // never at once: only when control returns to the loop
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        for (const auto &[name, spy] : spies) {
            QCOMPARE(spy->count(), name == requester ? 1 : 0);
            QCOMPARE(rebuilds(name), name == requester ? 1 : 0);
        }
    }

    void rebuildDrawsValuesOfItsOwnMoment()
    {
        LauncherHomePageState s(bareDependencies());
        QStringList seen;
        connect(&s, &LauncherHomePageState::changed, &s,
                [&] { seen << s.statusMessage() + QLatin1Char('|') + s.voice()->voiceStatus(); });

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
        const QTimer *timer = PageStateTestAccess::timer(s);
        PageStateTestAccess::setRoom(s, std::make_shared<JournalRoom>(&journal));
        const QStringList names{QStringLiteral("token"), QStringLiteral("login"), QStringLiteral("password"),
                                QStringLiteral("path"), QStringLiteral("host"), QStringLiteral("port")};
        const QList<EditableText *> texts = textsInTableOrder(s);
        for (int i = 0; i < texts.size(); ++i)
            connect(texts[i], &EditableText::released, &s, [&, i] { journal << names[i]; });
        QSignalSpy repaints(&s, &LauncherHomePageState::changed);
        QSignalSpy voiceRepaints(s.voice(), &VoiceSession::changed);

        s.dispose();

        QVERIFY(!timer->isActive());
        QVERIFY(!s.voice()->presenceTimerActive());
        QCOMPARE(journal, (QStringList{QStringLiteral("disconnect started")} + names));
        QVERIFY(s.voice()->voiceRoomPresent()); // no field is cleared
        QVERIFY(!s.mounted());
        QCoreApplication::processEvents();
        QCOMPARE(repaints.count(), 0);
        QCOMPARE(voiceRepaints.count(), 0);
        // A released holder stays readable for operations still under way.
        QCOMPARE(s.session()->tokenField()->text(), QString());
    }

    void repaintAfterDisposeAppliesFieldsButDrawsNothing()
    {
        LauncherHomePageState s(bareDependencies());
        s.dispose();
        QSignalSpy spy(&s, &LauncherHomePageState::changed);
        QSignalSpy sessionSpy(s.session(), &EventSession::changed);
        QSignalSpy gameSpy(s.game(), &LuantiGame::changed);
        QSignalSpy voiceSpy(s.voice(), &VoiceSession::changed);
        PageStateTestAccess::setStatus(s, QStringLiteral("tardif"));
        s.requestRepaint();
        s.session()->requestRepaint();
        s.voice()->requestRepaint();
        s.game()->usePreparedServer(QStringLiteral("tard.hote"), 30002, QStringLiteral("tard"), QStringLiteral("mdp"));
        QCoreApplication::processEvents();
        QCOMPARE(spy.count(), 0);
        QCOMPARE(sessionSpy.count(), 0);
        QCOMPARE(gameSpy.count(), 0);
        QCOMPARE(voiceSpy.count(), 0);
        QCOMPARE(s.statusMessage(), QStringLiteral("tardif"));
        QCOMPARE(s.game()->luantiHost(), QStringLiteral("tard.hote"));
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
