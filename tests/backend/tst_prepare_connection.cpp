// Connection preparation through the page state, against a real local HTTPS server and
// the real settings store (a settings file in a temporary folder, the Secret Service of the
// test session), and the event and identity cards on the real window.

#include "support/page_state_access.h"
#include "app/production_dependencies.h"
#include "backend/backend_client.h"
#include "backend/event_session.h"
#include "game/luanti_game.h"
#include "settings/keychain_credential_store.h"
#include "settings/local_settings.h"
#include "page/launcher_home_page_state.h"
#include "support/https_test_server.h"
#include "support/qml_window.h"

#include <QCoro/QCoroTask>
#include <QFile>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>


using namespace twc;
using test::HttpsTestServer;
using test::ScriptedReply;

namespace {

const QByteArray kBootstrap = "/api/launcher_bootstrap.php";
const QString kDefaultHost = QStringLiteral("jeu.defaut.test");

// Everything a preparation may write.
struct Snapshot {
    QString status; // ending in "…": only this beginning is checked
    QString eventName;
    QString userLabel;
    std::optional<qint64> eventId;
    QString luantiRoom;
    QString luantiHost;
    qint64 luantiPort = 0;
    QString hostField;
    QString portField;
    QString playerName;
    QString password;
    bool autoConnectVoice = false;
    QString presenceStatus;
    QString voiceStatus;

    static Snapshot of(const LauncherHomePageState &s)
    {
        const EventSession &session = *s.session();
        const LuantiGame &game = *s.game();
        return {s.statusMessage(),         session.eventName(),          session.userLabel(),
                session.eventId(),         s.voice()->luantiRoom(),               game.luantiHost(),
                game.luantiPort(),         game.hostField()->text(),     game.portField()->text(),
                game.playerNameField()->text(), game.passwordField()->text(), s.voice()->autoConnectVoice(),
                s.voice()->presenceStatus(),        s.voice()->voiceStatus()};
    }

    // The differences from `actual`, one per line; empty when it matches.
    QString differences(const Snapshot &actual) const
    {
        QStringList out;
        auto check = [&out](const char *name, const QString &expected, const QString &got) {
            if (expected != got)
                out << QStringLiteral("%1: expected \"%2\", got \"%3\"").arg(QLatin1String(name), expected, got);
        };
        auto id = [](const std::optional<qint64> &v) { return v ? QString::number(*v) : QStringLiteral("unset"); };
        if (status.endsWith(u'…') ? !actual.status.startsWith(status.chopped(1)) : status != actual.status)
            out << QStringLiteral("status: expected \"%1\", got \"%2\"").arg(status, actual.status);
        check("eventName", eventName, actual.eventName);
        check("userLabel", userLabel, actual.userLabel);
        check("eventId", id(eventId), id(actual.eventId));
        check("luantiRoom", luantiRoom, actual.luantiRoom);
        check("luantiHost", luantiHost, actual.luantiHost);
        check("luantiPort", QString::number(luantiPort), QString::number(actual.luantiPort));
        check("hostField", hostField, actual.hostField);
        check("portField", portField, actual.portField);
        check("playerName", playerName, actual.playerName);
        check("password", password, actual.password);
        check("autoConnectVoice", autoConnectVoice ? "true" : "false", actual.autoConnectVoice ? "true" : "false");
        check("presenceStatus", presenceStatus, actual.presenceStatus);
        check("voiceStatus", voiceStatus, actual.voiceStatus);
        return out.join(u'\n');
    }
};

Snapshot earlier(const QString &status)
{
    return {status, QStringLiteral("Ancien événement"), QStringLiteral("Ancien"), 77, QStringLiteral("event_77_lobby"),
            QStringLiteral("ancien.hote"), 30077, QStringLiteral("ancien.hote"), QStringLiteral("30077"),
            QStringLiteral("ancien"), QStringLiteral("ancien-mdp"), false, QStringLiteral("Présence avant"),
            QStringLiteral("Voix avant")};
}

Snapshot prepared(QString eventName, QString userLabel, std::optional<qint64> eventId, QString host, qint64 port,
                  QString player, QString password, bool autoVoice)
{
    Snapshot s;
    s.status = QStringLiteral("Connexion préparée : %1:%2. Tu peux lancer Luanti.").arg(host).arg(port);
    s.eventName = eventName;
    s.userLabel = userLabel;
    s.eventId = eventId;
    s.luantiRoom = QStringLiteral("event_%1_lobby").arg(eventId.value_or(1));
    s.luantiHost = host;
    s.luantiPort = port;
    s.hostField = host;
    s.portField = QString::number(port);
    s.playerName = player;
    s.password = password;
    s.autoConnectVoice = autoVoice;
    s.presenceStatus = QStringLiteral("Présence Luanti requise avant connexion voix.");
    s.voiceStatus = QStringLiteral("Voix en attente.");
    return s;
}

QByteArray bootstrapBody(const QByteArray &event, const QByteArray &user, const QByteArray &luanti,
                         const QByteArray &voice)
{
    return R"({"ok":true,"event":)" + event + R"(,"user":)" + user + R"(,"luanti":)" + luanti + R"(,"voice":)" + voice + "}";
}

const QByteArray kFullLuanti = R"({"host":"jeu.test","port":30005,"player_name":"alice","password":" mot de passe "})";

} // namespace

Q_DECLARE_METATYPE(twc::test::ScriptedReply)
Q_DECLARE_METATYPE(Snapshot)

class PrepareConnectionTest : public QObject {
    Q_OBJECT

    std::unique_ptr<HttpsTestServer> m_server;
    std::unique_ptr<QTemporaryDir> m_folder;
    QString m_service;
    // A button press is not waited for, and its save may outlive the test function: these
    // stay until the end, as a page state and its settings folder stay for the app's life.
    std::vector<std::unique_ptr<LauncherHomePageState>> m_pressedStates;
    std::vector<std::unique_ptr<QTemporaryDir>> m_pressedFolders;

    LauncherHomePageState &keptState()
    {
        m_pressedStates.push_back(std::make_unique<LauncherHomePageState>(dependencies()));
        return *m_pressedStates.back();
    }

    // The port is the last value a save writes to the file.
    bool savedPortIs(const QString &port) const
    {
        return QCoro::waitFor(settingsStore()->readText(settings_keys::luantiPort)) == std::optional<QString>(port);
    }

    QString settingsFile() const { return m_folder->filePath(QStringLiteral("settings.json")); }

    std::shared_ptr<LocalSettings> settingsStore() const
    {
        return std::make_shared<LocalSettings>(settingsFile(), std::make_shared<KeychainCredentialStore>(m_service));
    }

    PageDependencies dependencies(const QString &baseUrl = {}) const
    {
        PageDependencies deps = productionDependencies(HttpsTestServer::caFile());
        deps.backend = std::make_shared<BackendClient>(baseUrl.isEmpty() ? m_server->baseUrl() : baseUrl,
                                                       HttpsTestServer::caFile());
        deps.settings = settingsStore();
        deps.defaultLuantiHost = kDefaultHost;
        return deps;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_server = std::make_unique<HttpsTestServer>();
        test::initQmlOnce();
    }

    void init()
    {
        m_server->clear();
        if (m_folder)
            m_pressedFolders.push_back(std::move(m_folder));
        m_folder = std::make_unique<QTemporaryDir>();
        QVERIFY(m_folder->isValid());
        // A service of its own per test: no secret from an earlier case is read back.
        m_service = QStringLiteral("tarnwick-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    }

    void cleanupTestCase()
    {
        m_pressedStates.clear();
        m_server.reset();
    }

    void preparation_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<ScriptedReply>("reply");
        QTest::addColumn<Snapshot>("expected");

        QTest::newRow("blank token sends nothing") << QStringLiteral("   ") << ScriptedReply() << earlier(QStringLiteral("Token manquant."));
        QTest::newRow("full reply")
            << QStringLiteral("  tok-1  ")
            << ScriptedReply::json(bootstrapBody(R"({"id":12,"name":"Soirée d'été"})",
                                                 R"({"display_name":"Alice","email":"a@x.test"})", kFullLuanti,
                                                 R"({"auto_connect_default":true})"))
            << prepared(QStringLiteral("Soirée d'été"), QStringLiteral("Alice"), 12, QStringLiteral("jeu.test"), 30005,
                        QStringLiteral("alice"), QStringLiteral(" mot de passe "), true);
        QTest::newRow("empty objects")
            << QStringLiteral("tok") << ScriptedReply::json(bootstrapBody("{}", "{}", "{}", "{}"))
            << prepared(QStringLiteral("—"), QStringLiteral("—"), std::nullopt, kDefaultHost, 30001, QString(), QString(), false);
        QTest::newRow("nulls read as absent")
            << QStringLiteral("tok")
            << ScriptedReply::json(bootstrapBody(R"({"id":null,"name":null})", R"({"display_name":null,"email":"e@x.test"})",
                                                 R"({"host":null,"port":null,"password":null})", R"({"auto_connect_default":null})"))
            << prepared(QStringLiteral("—"), QStringLiteral("e@x.test"), std::nullopt, kDefaultHost, 30001, QString(), QString(), false);
        QTest::newRow("id as the string 12")
            << QStringLiteral("tok") << ScriptedReply::json(bootstrapBody(R"({"id":"12"})", "{}", "{}", "{}"))
            << prepared(QStringLiteral("—"), QStringLiteral("—"), 12, kDefaultHost, 30001, QString(), QString(), false);
        QTest::newRow("id as the real 12.0")
            << QStringLiteral("tok") << ScriptedReply::json(bootstrapBody(R"({"id":12.0})", "{}", "{}", "{}"))
            << prepared(QStringLiteral("—"), QStringLiteral("—"), std::nullopt, kDefaultHost, 30001, QString(), QString(), false);
        QTest::newRow("negative hex id")
            << QStringLiteral("tok") << ScriptedReply::json(bootstrapBody(R"({"id":" -0x10 "})", "{}", "{}", "{}"))
            << prepared(QStringLiteral("—"), QStringLiteral("—"), -16, kDefaultHost, 30001, QString(), QString(), false);
        QTest::newRow("port as text")
            << QStringLiteral("tok") << ScriptedReply::json(bootstrapBody("{}", "{}", R"({"port":"30010"})", "{}"))
            << prepared(QStringLiteral("—"), QStringLiteral("—"), std::nullopt, kDefaultHost, 30010, QString(), QString(), false);
        QTest::newRow("port not a number")
            << QStringLiteral("tok") << ScriptedReply::json(bootstrapBody("{}", "{}", R"({"port":"trente"})", "{}"))
            << prepared(QStringLiteral("—"), QStringLiteral("—"), std::nullopt, kDefaultHost, 30001, QString(), QString(), false);
        QTest::newRow("port 0 kept")
            << QStringLiteral("tok") << ScriptedReply::json(bootstrapBody("{}", "{}", R"({"port":0})", "{}"))
            << prepared(QStringLiteral("—"), QStringLiteral("—"), std::nullopt, kDefaultHost, 0, QString(), QString(), false);
        QTest::newRow("port above 65535 kept")
            << QStringLiteral("tok") << ScriptedReply::json(bootstrapBody("{}", "{}", R"({"port":70000})", "{}"))
            << prepared(QStringLiteral("—"), QStringLiteral("—"), std::nullopt, kDefaultHost, 70000, QString(), QString(), false);
        QTest::newRow("auto voice as the string true")
            << QStringLiteral("tok") << ScriptedReply::json(bootstrapBody("{}", "{}", "{}", R"({"auto_connect_default":"true"})"))
            << prepared(QStringLiteral("—"), QStringLiteral("—"), std::nullopt, kDefaultHost, 30001, QString(), QString(), false);
        QTest::newRow("empty display name, empty host")
            << QStringLiteral("tok")
            << ScriptedReply::json(bootstrapBody("{}", R"({"display_name":"","email":"a@x.test"})", R"({"host":""})", "{}"))
            << prepared(QStringLiteral("—"), QString(), std::nullopt, QString(), 30001, QString(), QString(), false);
        QTest::newRow("numbers as texts")
            << QStringLiteral("tok")
            << ScriptedReply::json(bootstrapBody(R"({"name":2024})", "{}", R"({"player_name":7,"password":1234})", "{}"))
            << prepared(QStringLiteral("2024"), QStringLiteral("—"), std::nullopt, kDefaultHost, 30001, QStringLiteral("7"),
                        QStringLiteral("1234"), false);

        QTest::newRow("missing voice")
            << QStringLiteral("tok") << ScriptedReply::json(R"({"ok":true,"event":{},"user":{},"luanti":{}})")
            << earlier(QStringLiteral("Erreur réseau/API : The reply member \"voice\" is missing"));
        QTest::newRow("user as a string, voice missing")
            << QStringLiteral("tok") << ScriptedReply::json(R"({"ok":true,"event":{},"user":"bob","luanti":{}})")
            << earlier(QStringLiteral("Erreur réseau/API : The reply member \"user\" is not an object but string"));
        QTest::newRow("null event")
            << QStringLiteral("tok") << ScriptedReply::json(bootstrapBody("null", "{}", "{}", "{}"))
            << earlier(QStringLiteral("Erreur réseau/API : The reply member \"event\" is not an object but null"));
        QTest::newRow("401 with an error text")
            << QStringLiteral("tok") << ScriptedReply::json(R"({"ok":false,"error":"Token inconnu"})", 401)
            << earlier(QStringLiteral("Erreur bootstrap : Token inconnu"));
        QTest::newRow("error text quoting the token")
            << QStringLiteral("tok-secret") << ScriptedReply::json(R"({"ok":false,"error":"tok-secret expiré"})", 403)
            << earlier(QStringLiteral("Erreur bootstrap : ******** expiré"));
        QTest::newRow("200, ok false, password in the body")
            << QStringLiteral("tok")
            << ScriptedReply::json(R"({"ok":false,"luanti":{"host":"h","password":"mdp-secret"}})")
            << earlier(QStringLiteral(R"(Erreur bootstrap : {"ok":false,"luanti":{"host":"h","password":"********"}})"));
        QTest::newRow("ok as the string true")
            << QStringLiteral("tok") << ScriptedReply::json(bootstrapBody("{}", "{}", "{}", "{}").replace(R"("ok":true)", R"("ok":"true")"))
            << earlier(QStringLiteral(R"(Erreur bootstrap : {"ok":"true",)") + u'…');
        ScriptedReply html = ScriptedReply::json("<html>Erreur</html>", 500);
        html.contentType = "text/html";
        QTest::newRow("HTML error page") << QStringLiteral("tok") << html
                                         << earlier(QStringLiteral("Erreur réseau/API : [json.exception.parse_error") + u'…');
    }

    void preparation()
    {
        QFETCH(QString, token);
        QFETCH(ScriptedReply, reply);
        QFETCH(Snapshot, expected);
        m_server->script(kBootstrap, reply);

        LauncherHomePageState state(dependencies());
        PageStateTestAccess::presetEarlierValues(state);
        state.session()->tokenField()->setText(token);
        QList<Snapshot> rebuilds;
        connect(&state, &LauncherHomePageState::changed, this, [&] { rebuilds.append(Snapshot::of(state)); });
        QSignalSpy sessionRepaints(state.session(), &EventSession::changed);
        QSignalSpy gameRepaints(state.game(), &LuantiGame::changed);
        QSignalSpy voiceRepaints(state.voice(), &VoiceSession::changed);

        QCoro::waitFor(state.session()->prepareConnection());
        QTest::qWait(0); // let the last rebuild come
        QCoreApplication::processEvents();

        const QString diff = expected.differences(Snapshot::of(state));
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
        QCOMPARE(state.session()->tokenField()->text(), token); // the field keeps its spaces

        const auto requests = m_server->requests();
        const QString trimmed = token.trimmed();
        if (trimmed.isEmpty()) {
            QCOMPARE(requests.size(), 0);
            QCOMPARE(rebuilds.size(), 1);
            return;
        }
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].target, kBootstrap + "?token=" + backend::encodeQueryParameter(trimmed));
        QVERIFY(!rebuilds.isEmpty());
        QCOMPARE(rebuilds.first().status, QStringLiteral("Contact du serveur Tarnwick..."));
        // The event and the game server change together, once each, or not at all.
        const int partRepaints = expected.status.startsWith(u"Connexion préparée") ? 1 : 0;
        QCOMPARE(sessionRepaints.count(), partRepaints);
        QCOMPARE(gameRepaints.count(), partRepaints);
        QCOMPARE(voiceRepaints.count(), partRepaints);
        if (expected.status.startsWith(u"Connexion préparée")) {
            // One repaint: the rebuild that shows the new status shows every new value.
            const auto shown = std::find_if(rebuilds.begin(), rebuilds.end(),
                                            [&](const Snapshot &s) { return s.status == expected.status; });
            QVERIFY(shown != rebuilds.end());
            QCOMPARE(expected.differences(*shown), QString());

            // The save was awaited: a fresh store reads the new values back.
            auto reread = settingsStore();
            QCOMPARE(QCoro::waitFor(reread->readText(settings_keys::luantiHost)).value_or(QStringLiteral("?")), expected.hostField);
            QCOMPARE(QCoro::waitFor(reread->readText(settings_keys::luantiPort)).value_or(QStringLiteral("?")), expected.portField);
            QCOMPARE(QCoro::waitFor(reread->readText(settings_keys::luantiPassword)).value_or(QStringLiteral("?")), expected.password);
            QCOMPARE(QCoro::waitFor(reread->readText(settings_keys::token)).value_or(QStringLiteral("?")), trimmed);
        }
    }

    void connectionFailureShowsTheMaskedDescription_data()
    {
        QTest::addColumn<QString>("baseUrl");
        QTest::newRow("refused") << QStringLiteral("https://127.0.0.1:%1").arg(test::refusedPort());
        QTest::newRow("unknown host") << QStringLiteral("https://backend.invalid");
    }

    void connectionFailureShowsTheMaskedDescription()
    {
        QFETCH(QString, baseUrl);
        LauncherHomePageState state(dependencies(baseUrl));
        PageStateTestAccess::presetEarlierValues(state);
        state.session()->tokenField()->setText(QStringLiteral("jeton secret"));
        QCoro::waitFor(state.session()->prepareConnection());
        const Snapshot after = Snapshot::of(state);
        QCOMPARE(earlier(QStringLiteral("Erreur réseau/API : ") + u'…').differences(after), QString());
        QVERIFY(after.status.size() > QStringLiteral("Erreur réseau/API : ").size());
        QVERIFY(!after.status.contains(QStringLiteral("jeton")));
        qInfo("%s", qPrintable(after.status));
    }

    void failedSaveKeepsTheAppliedValues()
    {
        // A settings file that is not JSON makes every save fail.
        QFile broken(settingsFile());
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("{pas du json");
        broken.close();
        m_server->script(kBootstrap, ScriptedReply::json(bootstrapBody(R"({"id":3,"name":"E"})", R"({"email":"u@x.test"})",
                                                                      kFullLuanti, "{}")));
        LauncherHomePageState state(dependencies());
        PageStateTestAccess::presetEarlierValues(state);
        state.session()->tokenField()->setText(QStringLiteral("tok"));
        QCoro::waitFor(state.session()->prepareConnection());

        Snapshot expected = prepared(QStringLiteral("E"), QStringLiteral("u@x.test"), 3, QStringLiteral("jeu.test"), 30005,
                                     QStringLiteral("alice"), QStringLiteral(" mot de passe "), false);
        expected.status = QStringLiteral("Erreur réseau/API : ") + u'…';
        QCOMPARE(expected.differences(Snapshot::of(state)), QString());
        qInfo("%s", qPrintable(state.statusMessage()));
        QCOMPARE(QFile(settingsFile()).size(), qint64(12)); // left as it was
    }

    void cardsShowTheIdentityAndMaskTheToken()
    {
        const QString longName = QStringLiteral("Grande soirée de clôture ").repeated(12).trimmed();
        m_server->script(kBootstrap, ScriptedReply::json(bootstrapBody(
                                         "{\"id\":4,\"name\":\"" + longName.toUtf8() + "\"}",
                                         R"({"display_name":"Alice Martin"})", kFullLuanti, "{}")));
        LauncherHomePageState &state = keptState();
        test::QmlWindow window(&state);

        QQuickItem *eventLine = window.item(QStringLiteral("eventLine"));
        QQuickItem *userLine = window.item(QStringLiteral("userLine"));
        QCOMPARE(eventLine->property("text").toString(), QStringLiteral("Événement : —"));
        QCOMPARE(userLine->property("text").toString(), QStringLiteral("Utilisateur : —"));

        // Typing goes into the page state's token; the field shows one bullet per character.
        QQuickItem *input = window.item(QStringLiteral("tokenField"))->findChild<QQuickItem *>(QStringLiteral("input"));
        QVERIFY(input);
        input->forceActiveFocus();
        for (const QChar c : QStringLiteral("jeton-é 1"))
            QTest::sendKeyEvent(QTest::Click, window.window(), Qt::Key_unknown, QString(c), Qt::NoModifier);
        window.settle();
        QCOMPARE(state.session()->tokenField()->text(), QStringLiteral("jeton-é 1"));
        QCOMPARE(input->property("text").toString(), QString(9, QChar(0x2022))); // the input never holds the token
        QCOMPARE(input->property("displayText").toString(), QString(9, QChar(0x2022)));

        QQuickItem *button = window.item(QStringLiteral("prepareButton"));
        QTest::mouseClick(window.window(), Qt::LeftButton, {},
                          button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint());
        QTRY_COMPARE(state.statusMessage(), QStringLiteral("Connexion préparée : jeu.test:30005. Tu peux lancer Luanti."));
        window.settle();
        QCOMPARE(eventLine->property("text").toString(), QStringLiteral("Événement : ") + longName);
        QCOMPARE(userLine->property("text").toString(), QStringLiteral("Utilisateur : Alice Martin"));
        // A long name wraps inside the card.
        QVERIFY(eventLine->property("lineCount").toInt() > 1);
        QQuickItem *card = window.item(QStringLiteral("identityCard"));
        QVERIFY(eventLine->mapToItem(card, QPointF(eventLine->width(), 0)).x() <= card->width());
        QCOMPARE(m_server->requests().value(0).target, kBootstrap + "?token=jeton-%C3%A9+1");
        window.savePng(QStringLiteral("identity-after-preparation"));
        QTRY_VERIFY_WITH_TIMEOUT(savedPortIs(QStringLiteral("30005")), 10000);
    }

    void buttonStaysEnabledAndEachPressPrepares()
    {
        // Two slow replies naming different hosts: the preparation that ends last decides.
        ScriptedReply first = ScriptedReply::json(bootstrapBody("{}", "{}", R"({"host":"premier.test"})", "{}"));
        first.delayMs = 700;
        ScriptedReply second = ScriptedReply::json(bootstrapBody("{}", "{}", R"({"host":"second.test"})", "{}"));
        second.delayMs = 700;
        m_server->script(kBootstrap, {first, second});
        LauncherHomePageState &state = keptState();
        test::QmlWindow window(&state);
        state.session()->tokenField()->setText(QStringLiteral("tok"));
        QQuickItem *button = window.item(QStringLiteral("prepareButton"));
        // Each press at another spot: presses close in time and place would make a double click.
        auto spot = [button](qreal fraction) {
            return button->mapToScene(QPointF(button->width() * fraction, button->height() / 2)).toPoint();
        };

        QTest::mouseClick(window.window(), Qt::LeftButton, {}, spot(0.25));
        QTRY_COMPARE(state.statusMessage(), QStringLiteral("Contact du serveur Tarnwick..."));
        window.settle();
        QVERIFY(button->isEnabled());
        QTest::mouseClick(window.window(), Qt::LeftButton, {}, spot(0.5));
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requests().size(), 2, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(state.statusMessage(),
                                  QStringLiteral("Connexion préparée : second.test:30001. Tu peux lancer Luanti."), 10000);
        QCOMPARE(state.game()->hostField()->text(), QStringLiteral("second.test"));

        // An empty field still answers with its own message.
        state.session()->tokenField()->setText(QString());
        QTest::mouseClick(window.window(), Qt::LeftButton, {}, spot(0.75));
        QTRY_COMPARE(state.statusMessage(), QStringLiteral("Token manquant."));
        QCOMPARE(m_server->requests().size(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(savedPortIs(QStringLiteral("30001")), 10000);
    }
};

QTEST_MAIN(PrepareConnectionTest)
#include "tst_prepare_connection.moc"
