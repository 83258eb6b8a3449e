// BackendClient against a real local HTTPS server: the bytes sent, reading replies,
// redirects, failure kinds, connections and the presence time limit.

#include "backend/backend_client.h"
#include "support/https_test_server.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QTest>

#include <functional>

using namespace twc;
using test::HttpsTestServer;
using test::ScriptedReply;

Q_DECLARE_METATYPE(twc::test::ScriptedReply)

enum class Operation { Bootstrap, Presence, Token };
Q_DECLARE_METATYPE(Operation)

namespace {

const QByteArray kBootstrap = "/api/launcher_bootstrap.php";
const QByteArray kPresence = "/api/voice_presence_status.php";
const QByteArray kToken = "/api/livekit_token.php";

QCoro::Task<BackendOutcome> run(BackendClient &client, Operation operation, qint64 eventId, QString room,
                                QString player, QString token)
{
    switch (operation) {
    case Operation::Bootstrap:
        return client.getLauncherBootstrap(token);
    case Operation::Presence:
        return client.getVoicePresenceStatus(eventId, room, player, token);
    case Operation::Token:
        break;
    }
    return client.getLiveKitToken(eventId, room, player, token);
}

const char *kindName(BackendFailure::Kind kind)
{
    switch (kind) {
    case BackendFailure::Kind::Timeout: return "timeout";
    case BackendFailure::Kind::Connection: return "connection";
    case BackendFailure::Kind::Other: return "other";
    }
    return "?";
}

// What an outcome is, in one word: "reply" or the failure kind.
QString kindOf(const BackendOutcome &outcome)
{
    if (std::holds_alternative<BackendReply>(outcome))
        return QStringLiteral("reply");
    return QString::fromLatin1(kindName(std::get<BackendFailure>(outcome).kind));
}

QString describe(const BackendOutcome &outcome)
{
    if (const auto *failure = std::get_if<BackendFailure>(&outcome))
        return QStringLiteral("%1: %2").arg(QLatin1String(kindName(failure->kind)), failure->description);
    return QStringLiteral("reply %1: %2").arg(std::get<BackendReply>(outcome).status).arg(std::get<BackendReply>(outcome).body);
}

// True when the server has seen `count` connections, all closed, each with `requests` requests
// (any number when negative).
bool allConnectionsClosed(HttpsTestServer &server, int count, int requests)
{
    const auto connections = server.connections();
    return connections.size() == count
           && std::all_of(connections.begin(), connections.end(), [requests](const test::RecordedConnection &c) {
                  return c.closed && (requests < 0 || c.requests == requests);
              });
}

// Headers that QtNetwork sends of its own accord; none is ours.
const QList<QByteArray> kClientOwnHeaders = {"Host", "Connection", "Accept-Encoding", "Accept-Language", "User-Agent"};

} // namespace

class BackendClientTest : public QObject {
    Q_OBJECT

    std::unique_ptr<HttpsTestServer> m_server;

    BackendClient client() const { return BackendClient(m_server->baseUrl(), HttpsTestServer::caFile()); }

private Q_SLOTS:
    void initTestCase() { m_server = std::make_unique<HttpsTestServer>(); }
    void init() { m_server->clear(); }
    void cleanupTestCase() { m_server.reset(); }

    void addressesAreSentByteForByte_data()
    {
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<qint64>("eventId");
        QTest::addColumn<QString>("room");
        QTest::addColumn<QString>("player");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("shownTarget");
        QTest::newRow("bootstrap: space as plus, ! and é encoded")
            << Operation::Bootstrap << qint64(0) << QString() << QString() << QStringLiteral("tok en!é")
            << kBootstrap + "?token=tok+en%21%C3%A9" << kBootstrap + "?token=********";
        QTest::newRow("bootstrap: unreserved kept, *'() encoded")
            << Operation::Bootstrap << qint64(0) << QString() << QString() << QStringLiteral("a~b-c._*'()")
            << kBootstrap + "?token=a~b-c._%2A%27%28%29" << kBootstrap + "?token=********";
        QTest::newRow("presence: negative id, é and spaces as %20, ! kept")
            << Operation::Presence << qint64(-3) << QStringLiteral("salle é") << QStringLiteral("Jean Dupont")
            << QStringLiteral("tok en!")
            << kPresence + "?event_id=-3&room=salle%20%C3%A9&player_name=Jean%20Dupont&token=tok%20en!"
            << kPresence + "?event_id=-3&room=salle%20%C3%A9&player_name=Jean%20Dupont&token=********";
        QTest::newRow("token: every parameter present when empty")
            << Operation::Token << qint64(12) << QString() << QString() << QString()
            << kToken + "?event_id=12&room=&player_name=&token=" << kToken + "?event_id=12&room=&player_name=&token=********";
        QTest::newRow("token: delimiters encoded, *'() kept")
            << Operation::Token << qint64(9223372036854775807) << QStringLiteral("a&b=c?d#e/f+g%") << QStringLiteral("(x*'y)")
            << QStringLiteral("t")
            << kToken + "?event_id=9223372036854775807&room=a%26b%3Dc%3Fd%23e%2Ff%2Bg%25&player_name=(x*'y)&token=t"
            << kToken + "?event_id=9223372036854775807&room=a%26b%3Dc%3Fd%23e%2Ff%2Bg%25&player_name=(x*'y)&token=********";
    }

    void addressesAreSentByteForByte()
    {
        QFETCH(Operation, operation);
        QFETCH(qint64, eventId);
        QFETCH(QString, room);
        QFETCH(QString, player);
        QFETCH(QString, token);
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, shownTarget);
        for (const QByteArray &path : {kBootstrap, kPresence, kToken})
            m_server->script(path, ScriptedReply::json(R"({"ok":true})"));

        BackendClient c = client();
        const BackendOutcome outcome = QCoro::waitFor(run(c, operation, eventId, room, player, token));
        QVERIFY2(std::holds_alternative<BackendReply>(outcome), qPrintable(describe(outcome)));
        QCOMPARE(std::get<BackendReply>(outcome).displayUrl, m_server->baseUrl() + QString::fromLatin1(shownTarget));

        const auto requests = m_server->requests();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].requestLine, "GET " + target + " HTTP/1.1");
        for (const QByteArray &name : requests[0].headerNames())
            QVERIFY2(kClientOwnHeaders.contains(name), name.constData());
    }

    void repliesAreReadBeforeTheStatus_data()
    {
        QTest::addColumn<ScriptedReply>("scripted");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");

        ScriptedReply html = ScriptedReply::json("<html><body>Internal error</body></html>", 500);
        html.contentType = "text/html";
        QTest::newRow("500 with HTML is a failure") << html << "other" << 0 << QString();
        QTest::newRow("403 with a JSON object is a reply")
            << ScriptedReply::json(R"({"ok":false,"error":"interdit"})", 403) << "reply" << 403
            << R"({"ok":false,"error":"interdit"})";
        QTest::newRow("401 with a JSON object is a reply")
            << ScriptedReply::json(R"({"ok":false,"error":"Token inconnu"})", 401) << "reply" << 401
            << R"({"ok":false,"error":"Token inconnu"})";
        QTest::newRow("404 with a JSON object is a reply")
            << ScriptedReply::json(R"({"ok":false})", 404) << "reply" << 404 << R"({"ok":false})";
        QTest::newRow("400 with a JSON object is a reply")
            << ScriptedReply::json(R"({"ok":false})", 400) << "reply" << 400 << R"({"ok":false})";
        QTest::newRow("407 with a JSON object is a reply")
            << ScriptedReply::json(R"({"ok":false})", 407) << "reply" << 407 << R"({"ok":false})";
        QTest::newRow("418 with a JSON object is a reply")
            << ScriptedReply::json(R"({"ok":false})", 418) << "reply" << 418 << R"({"ok":false})";
        QTest::newRow("500 with a JSON object is a reply")
            << ScriptedReply::json(R"({"ok":false})", 500) << "reply" << 500 << R"({"ok":false})";
        QTest::newRow("503 with a JSON object is a reply")
            << ScriptedReply::json(R"({"ok":false})", 503) << "reply" << 503 << R"({"ok":false})";
        QTest::newRow("json without charset is UTF-8")
            << ScriptedReply::json("{\"name\":\"\xC3\xA9t\xC3\xA9\"}") << "reply" << 200 << QStringLiteral(R"({"name":"été"})");
        ScriptedReply asHtml = ScriptedReply::json("{\"name\":\"\xC3\xA9\"}");
        asHtml.contentType = "text/html";
        QTest::newRow("same bytes as HTML are Latin-1") << asHtml << "reply" << 200 << QStringLiteral(R"({"name":"Ã©"})");
        ScriptedReply noType = ScriptedReply::json(R"({"ok":true})");
        noType.contentType.clear();
        QTest::newRow("no Content-Type") << noType << "reply" << 200 << R"({"ok":true})";
        QTest::newRow("broken UTF-8") << ScriptedReply::json("{\"name\":\"\xC3\x28\"}") << "other" << 0 << QString();
        ScriptedReply ascii = ScriptedReply::json("{\"name\":\"\xC3\xA9\"}");
        ascii.contentType = "application/json; charset=us-ascii";
        QTest::newRow("high byte under US-ASCII") << ascii << "other" << 0 << QString();
        QTest::newRow("array") << ScriptedReply::json("[1,2]") << "other" << 0 << QString();
        QTest::newRow("string") << ScriptedReply::json("\"ok\"") << "other" << 0 << QString();
        QTest::newRow("null") << ScriptedReply::json("null") << "other" << 0 << QString();
        QTest::newRow("empty body") << ScriptedReply::json("") << "other" << 0 << QString();
        QTest::newRow("trailing garbage") << ScriptedReply::json(R"({"ok":true} x)") << "other" << 0 << QString();
        // The parser stops at a NUL; the masking of the shown body would not.
        static const char kNulInside[] = "{\"ok\":true,\"luanti\":{\"password\":\"mdp-1234\"}}\0]}}";
        QTest::newRow("a NUL byte") << ScriptedReply::json(QByteArray(kNulInside, sizeof kNulInside - 1)) << "other"
                                    << 0 << QString();
    }

    void repliesAreReadBeforeTheStatus()
    {
        QFETCH(ScriptedReply, scripted);
        QFETCH(QString, kind);
        QFETCH(int, status);
        QFETCH(QString, body);
        m_server->script(kBootstrap, scripted);
        BackendClient c = client();
        const BackendOutcome outcome = QCoro::waitFor(c.getLauncherBootstrap(QStringLiteral("jeton-1")));
        QVERIFY2(kindOf(outcome) == kind, qPrintable(describe(outcome)));
        if (const auto *reply = std::get_if<BackendReply>(&outcome)) {
            QCOMPARE(reply->status, status);
            QCOMPARE(reply->body, body);
            QVERIFY(reply->data.is_object());
            QCOMPARE(QString::fromStdString(reply->data.dump(-1, ' ', false)), body);
        }
    }

    void displayBodyMasksSecretsButBodyKeepsThem()
    {
        const QByteArray body = R"({"ok":false,"luanti":{"password":"pw-1"},"echo":"mon jeton"})";
        m_server->script(kBootstrap, ScriptedReply::json(body));
        BackendClient c = client();
        const BackendOutcome outcome = QCoro::waitFor(c.getLauncherBootstrap(QStringLiteral("mon jeton")));
        QVERIFY2(std::holds_alternative<BackendReply>(outcome), qPrintable(describe(outcome)));
        const BackendReply &reply = std::get<BackendReply>(outcome);
        QCOMPARE(reply.body, QString::fromUtf8(body));
        QCOMPARE(reply.displayBody, QStringLiteral(R"({"ok":false,"luanti":{"password":"********"},"echo":"********"})"));
    }

    void redirects_data()
    {
        QTest::addColumn<QList<int>>("chain");
        QTest::addColumn<QString>("kind");
        QTest::newRow("one") << QList<int>{302} << "reply";
        QTest::newRow("five of every kind") << QList<int>{301, 302, 303, 307, 308} << "reply";
        QTest::newRow("six") << QList<int>{302, 302, 302, 302, 302, 302} << "other";
    }

    void redirects()
    {
        QFETCH(QList<int>, chain);
        QFETCH(QString, kind);
        // The bootstrap path sends to /hop/1, ..., the last hop to the final reply.
        const QByteArray last = "/final";
        for (int i = 0; i < chain.size(); ++i) {
            const QByteArray from = i == 0 ? kBootstrap : "/hop/" + QByteArray::number(i);
            const QByteArray to = i + 1 == chain.size() ? last : "/hop/" + QByteArray::number(i + 1);
            m_server->script(from, ScriptedReply::redirect(to + "?step=" + QByteArray::number(i + 1), chain[i]));
        }
        m_server->script(last, ScriptedReply::json(R"({"ok":true,"arrived":true})"));

        BackendClient c = client();
        const BackendOutcome outcome = QCoro::waitFor(c.getLauncherBootstrap(QStringLiteral("jeton-1")));
        QVERIFY2(kindOf(outcome) == kind, qPrintable(describe(outcome)));
        const auto requests = m_server->requests();
        // Every hop is sent once, on a connection of its own.
        QSet<int> connections;
        for (const auto &request : requests)
            connections.insert(request.connection);
        QCOMPARE(connections.size(), requests.size());
        if (kind == u"reply") {
            QCOMPARE(requests.size(), chain.size() + 1);
            QCOMPARE(requests.last().path, last);
            QVERIFY(backend::isTrue(backend::member(std::get<BackendReply>(outcome).data, "arrived")));
        } else {
            QCOMPARE(requests.size(), 6); // five redirects followed, the sixth refused
            qInfo("too many redirects: %s", qPrintable(describe(outcome)));
        }
    }

    void redirectToPlainHttpIsRefused()
    {
        // The token is in the address: it never leaves over an unencrypted connection.
        m_server->script(kBootstrap, ScriptedReply::redirect(
                                         QStringLiteral("http://127.0.0.1:%1/plain").arg(m_server->port()).toLatin1()));
        BackendClient c = client();
        const BackendOutcome outcome = QCoro::waitFor(c.getLauncherBootstrap(QStringLiteral("jeton-1")));
        QVERIFY2(kindOf(outcome) == u"other", qPrintable(describe(outcome)));
        QCOMPARE(m_server->requests().size(), 1);
        qInfo("insecure redirect: %s", qPrintable(describe(outcome)));
    }

    void failureKinds_data()
    {
        QTest::addColumn<QString>("baseUrl"); // empty: the test server
        QTest::addColumn<bool>("trustTestCa");
        QTest::addColumn<ScriptedReply>("scripted");
        QTest::addColumn<QString>("kind");

        const QByteArray body = R"({"ok":true,"padding":"0123456789012345678901234567890123456789"})";
        ScriptedReply cut = ScriptedReply::json(body);
        cut.truncateAt = 10;
        ScriptedReply reset = ScriptedReply::json(body);
        reset.truncateAt = 10;
        reset.reset = true;
        // A body that is not JSON and echoes the token: the parser's text quotes it.
        ScriptedReply echo = ScriptedReply::json("{\"echo\":\"tok en!");

        QTest::newRow("refused port") << QStringLiteral("https://127.0.0.1:%1").arg(test::refusedPort()) << true
                                      << ScriptedReply() << "connection";
        QTest::newRow("unknown host") << QStringLiteral("https://backend.invalid") << true << ScriptedReply() << "connection";
        QTest::newRow("closed mid-body") << QString() << true << cut << "connection";
        QTest::newRow("reset mid-body") << QString() << true << reset << "connection";
        QTest::newRow("certificate not trusted") << QString() << false << ScriptedReply::json("{}") << "other";
        QTest::newRow("not JSON, token echoed") << QString() << true << echo << "other";
    }

    void failureKinds()
    {
        QFETCH(QString, baseUrl);
        QFETCH(bool, trustTestCa);
        QFETCH(ScriptedReply, scripted);
        QFETCH(QString, kind);
        m_server->script(kBootstrap, scripted);
        const QString token = QStringLiteral("tok en!");
        BackendClient c(baseUrl.isEmpty() ? m_server->baseUrl() : baseUrl,
                        trustTestCa ? HttpsTestServer::caFile() : QString());
        const BackendOutcome outcome = QCoro::waitFor(c.getLauncherBootstrap(token));
        QVERIFY2(kindOf(outcome) == kind, qPrintable(describe(outcome)));
        const QString description = std::get<BackendFailure>(outcome).description;
        qInfo("%s", qPrintable(describe(outcome)));
        QVERIFY(!description.isEmpty());
        for (const char *form : {"tok en!", "tok+en%21", "tok%20en!"})
            QVERIFY2(!description.contains(QLatin1String(form)), qPrintable(description));
    }

    void numberTooLargeIsNotQuoted()
    {
        // A numeric secret beyond a double's range: the parser's own text would quote it.
        m_server->script(kBootstrap, ScriptedReply::json(R"({"ok":true,"luanti":{"password":73e99999}})"));
        BackendClient c = client();
        const BackendOutcome outcome = QCoro::waitFor(c.getLauncherBootstrap(QStringLiteral("jeton")));
        QVERIFY2(kindOf(outcome) == u"other", qPrintable(describe(outcome)));
        const QString description = std::get<BackendFailure>(outcome).description;
        QVERIFY2(!description.contains(QLatin1String("73e9")), qPrintable(description));
        QVERIFY2(description.contains(QLatin1String("number")), qPrintable(description));
    }

    void everyRequestHasItsOwnConnectionClosedAfterIt()
    {
        m_server->script(kBootstrap, ScriptedReply::json(R"({"ok":true})"));
        m_server->script(kPresence, ScriptedReply::json(R"({"ok":true})"));
        BackendClient c = client();
        QVERIFY(std::holds_alternative<BackendReply>(QCoro::waitFor(c.getLauncherBootstrap(QStringLiteral("a")))));
        QVERIFY(std::holds_alternative<BackendReply>(QCoro::waitFor(c.getLauncherBootstrap(QStringLiteral("b")))));
        QVERIFY(std::holds_alternative<BackendReply>(
            QCoro::waitFor(c.getVoicePresenceStatus(1, QStringLiteral("r"), QStringLiteral("p"), QStringLiteral("c")))));

        const auto requests = m_server->requests();
        QCOMPARE(requests.size(), 3);
        QSet<int> used;
        for (const auto &request : requests)
            used.insert(request.connection);
        QCOMPARE(used.size(), 3);
        // The client closes each connection once its reply is in; the server sees it go.
        QTRY_VERIFY_WITH_TIMEOUT(allConnectionsClosed(*m_server, 3, 1), 10000);
    }

    // The one slow test: 9-second replies. The presence request gives up at 8 seconds
    // while the token request, started at the same moment, waits for its reply.
    void presenceLimitIsEightSecondsOnTheCompleteReply()
    {
        ScriptedReply lateBody = ScriptedReply::json(R"({"ok":true,"present":true})");
        lateBody.bodyDelayMs = 9000; // status and headers at once, the body late
        ScriptedReply late = ScriptedReply::json(R"({"ok":true,"url":"media-m","token":"jwt"})");
        late.delayMs = 9000;
        m_server->script(kPresence, lateBody);
        m_server->script(kToken, late);

        BackendClient c = client();
        std::optional<BackendOutcome> presence;
        std::optional<BackendOutcome> token;
        qint64 presenceAt = 0;
        QElapsedTimer clock;
        clock.start();
        QCoro::connect(c.getVoicePresenceStatus(5, QStringLiteral("r"), QStringLiteral("p"), QStringLiteral("s3cr3t")),
                       this, [&](BackendOutcome o) { presence = std::move(o); presenceAt = clock.elapsed(); });
        QCoro::connect(c.getLiveKitToken(5, QStringLiteral("r"), QStringLiteral("p"), QStringLiteral("s3cr3t")),
                       this, [&](BackendOutcome o) { token = std::move(o); });

        QTRY_VERIFY_WITH_TIMEOUT(presence.has_value(), 20000);
        QVERIFY2(kindOf(*presence) == u"timeout", qPrintable(describe(*presence)));
        QVERIFY2(presenceAt >= 8000 && presenceAt < 9000, qPrintable(QString::number(presenceAt)));
        QVERIFY(!std::get<BackendFailure>(*presence).description.contains(QStringLiteral("s3cr3t")));
        qInfo("%s", qPrintable(describe(*presence)));

        QTRY_VERIFY_WITH_TIMEOUT(token.has_value(), 20000);
        QVERIFY2(kindOf(*token) == u"reply", qPrintable(describe(*token)));
        QCOMPARE(backend::lookupMediaAddress(std::get<BackendReply>(*token).data), QStringLiteral("media-m"));

        // The presence request was cancelled at its limit: no connection is left open.
        QTRY_VERIFY_WITH_TIMEOUT(allConnectionsClosed(*m_server, 2, -1), 10000);
    }
};

QTEST_GUILESS_MAIN(BackendClientTest)
#include "tst_backend_client.moc"
