// No secret reaches a text: for many generated (event token, game password, media access
// token) triples, every path that writes a status text or a debug line runs through the
// page state against the real HTTPS test server and the real engine, and neither the
// texts shown, nor the debug console, nor the settings file carry a secret or an encoded
// form of one.
//
// Two checks: a secret that cannot occur by chance must not occur at all; and every
// triple must give exactly the texts that a reference triple gives, which also catches a
// leak of a secret that is a piece of an ordinary word ("con", "ser").

#include "support/page_fixture.h"
#include "state/debug_console.h"
#include "state/masking.h"
#include "backend/reply_reading.h"
#include "voice/engine/livekit_voice_facility.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <mutex>

using namespace twc;
using namespace twc::test;
using Json = nlohmann::ordered_json;

namespace {

struct Triple {
    QString token;    // event token
    QString password; // game password
    QString media;    // media access token
};

// Characters that the two query encodings change, non-ASCII, and plain ones.
const QString kPool = QStringLiteral("abcXYZ0189 !+&=%/?#'*()~._-éàçœ€日本🎮");

QString generated(QRandomGenerator &random, bool spacesInside)
{
    const QList<uint> pool = kPool.toUcs4();
    QString text;
    const int length = 3 + int(random.bounded(10));
    for (int i = 0; i < length; ++i) {
        const uint c = pool[random.bounded(pool.size())];
        text += QString::fromUcs4(reinterpret_cast<const char32_t *>(&c), 1);
    }
    // Texts are trimmed before use and the password is never trimmed: keep both ends plain.
    text = QStringLiteral("k") + (spacesInside ? text : text.remove(u' ')) + QStringLiteral("z");
    return text;
}

// Every form a secret takes on the way out: as typed, in either query encoding, and as
// QUrl and the engine percent-encode it.
QStringList formsOf(const QString &secret)
{
    QStringList forms = backend::tokenForms(secret);
    forms << QString::fromLatin1(QUrl::toPercentEncoding(secret)) << QString::fromLatin1(secret.toUtf8().toPercentEncoding());
    forms.removeDuplicates();
    return forms;
}

struct Capture {
    QStringList texts;   // each status text as shown, in order
    QStringList console; // debug lines
    QByteArray settings; // the settings file afterwards
};

} // namespace

class HardeningSecretsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<HttpsTestServer> m_backend;
    std::shared_ptr<VoiceFacility> m_voice;
    QTemporaryDir m_dir;
    QString m_notAProgram;
    int m_refusedPort = 0;
    std::vector<std::unique_ptr<PageFixture>> m_pages;
    // Engine log lines reach the console from the engine's threads.
    std::mutex m_consoleMutex;
    QStringList m_console;

    static constexpr int kScenarios = 15;
    static constexpr int kEngineScenario = 14;

    PageFixture &newPage(const QString &url, const Triple &secrets)
    {
        m_pages.push_back(std::make_unique<PageFixture>(url, m_voice));
        PageFixture &page = *m_pages.back();
        page.signIn(secrets.token, QStringLiteral("alice"));
        return page;
    }

    static QByteArray body(const Json &json) { return QByteArray::fromStdString(json.dump()); }

    // One path of the launcher with one triple; returns what it showed.
    Capture run(int scenario, const Triple &s)
    {
        m_backend->clear();
        const std::string token = s.token.toStdString(), password = s.password.toStdString(),
                          media = s.media.toStdString();
        const QString refusedUrl = QStringLiteral("https://127.0.0.1:%1").arg(m_refusedPort);
        const QByteArray bootstrap = "/api/launcher_bootstrap.php", presence = "/api/voice_presence_status.php",
                         livekit = "/api/livekit_token.php";
        const QByteArray present = body({{"ok", true}, {"present", true}, {"room", "salle"}, {"same_room", true}});
        bool usesRefused = false;

        switch (scenario) {
        case 0: // preparation accepted: the password comes in, the settings are saved
            m_backend->script(bootstrap, ScriptedReply::json(body(
                {{"ok", true}, {"event", {{"id", 5}, {"name", "Soirée"}}}, {"user", {{"display_name", "Alice"}}},
                 {"luanti", {{"host", "127.0.0.1"}, {"port", 30001}, {"player_name", "alice"}, {"password", password}}},
                 {"voice", {{"auto_connect_default", false}}}})));
            break;
        case 1: // refusal whose error quotes the token in every form
            m_backend->script(bootstrap, ScriptedReply::json(body(
                {{"ok", false}, {"error", token + " / " + backend::encodeQueryParameter(s.token).toStdString() + " / "
                                           + backend::encodeComponent(s.token).toStdString() + " refusé"},
                 {"luanti", {{"password", password}}}, {"jwt", media}}), 401));
            break;
        case 2: // refusal without error: the body is shown
            m_backend->script(bootstrap, ScriptedReply::json(body(
                {{"ok", false}, {"echo", token}, {"luanti", {{"password", password}}}, {"livekit", {{"access_token", media}}}})));
            break;
        case 3: // a body cut off inside the password
            m_backend->script(bootstrap, ScriptedReply::json(QByteArray("{\"ok\":true,\"luanti\":{\"password\":\"")
                                                             + s.password.toUtf8()));
            break;
        case 4: // an HTML error page quoting the token
            m_backend->script(bootstrap, [&] {
                ScriptedReply html = ScriptedReply::json("<html>" + s.token.toUtf8() + "</html>", 500);
                html.contentType = "text/html; charset=utf-8";
                return html;
            }());
            break;
        case 5: // no connection: the platform's text names the address with the token
        case 8:
            usesRefused = true;
            break;
        case 6: // presence refused, error quoting the token
            // The backend's own words hold none of the word pieces below: a piece inside
            // them would rightly be masked and differ from the reference.
            m_backend->script(presence, ScriptedReply::json(body({{"ok", false}, {"error", token + " introuvable"}, {"password", password}})));
            break;
        case 7: // presence accepted, player absent, the body shown
            m_backend->script(presence, ScriptedReply::json(body(
                {{"ok", true}, {"present", false}, {"echo", token}, {"password", password}, {"token", media}})));
            break;
        case 9: // presence with a body that is not JSON, quoting the token
            m_backend->script(presence, ScriptedReply::json("pas du JSON " + s.token.toUtf8()));
            break;
        case 10: // token request refused
            m_backend->script(presence, ScriptedReply::json(present));
            m_backend->script(livekit, ScriptedReply::json(body(
                {{"ok", false}, {"error", token + " refusé"}, {"access_token", media}, {"livekit", {{"jwt", media}}}}), 403));
            break;
        case 11: // token reply without an address
            m_backend->script(presence, ScriptedReply::json(present));
            m_backend->script(livekit, ScriptedReply::json(body({{"ok", true}, {"token", media}, {"echo", token}})));
            break;
        case 12: // launch of a file that is not a program: launch texts and the start failure
        case 13: // copy of the password
            break;
        case kEngineScenario: // the real engine fails to reach a media server that is not there
            m_backend->script(presence, ScriptedReply::json(present));
            m_backend->script(livekit, ScriptedReply::json(body(
                {{"ok", true}, {"url", QStringLiteral("ws://127.0.0.1:%1").arg(m_refusedPort).toStdString()},
                 {"token", media}, {"room", "salle"}, {"identity", "alice"}})));
            break;
        }

        PageFixture &page = newPage(usesRefused ? refusedUrl : m_backend->baseUrl(), s);
        Capture capture;
        LauncherHomePageState *state = page.state.get();
        auto snapshot = [&capture, state] {
            for (const QString &text : {state->statusMessage(), state->voice()->voiceStatus(), state->voice()->presenceStatus(),
                                        state->session()->eventName(), state->session()->userLabel()})
                if (!text.isEmpty() && (capture.texts.isEmpty() || !capture.texts.contains(text)))
                    capture.texts.append(text);
        };
        QObject::connect(state, &LauncherHomePageState::changed, state, snapshot);
        QObject::connect(state->session(), &EventSession::changed, state, snapshot);
        QObject::connect(state->voice(), &VoiceSession::changed, state, snapshot);
        {
            std::lock_guard lock(m_consoleMutex);
            m_console.clear();
        }

        if (scenario <= 5) {
            QCoro::waitFor(state->session()->prepareConnection());
        } else if (scenario <= 11 || scenario == kEngineScenario) {
            QCoro::waitFor(state->voice()->syncVoiceRoomWithLuanti());
        } else if (scenario == 12) {
            state->game()->passwordField()->setText(s.password);
            state->game()->luantiPathField()->setText(m_notAProgram);
            state->game()->hostField()->setText(QStringLiteral("127.0.0.1"));
            QCoro::waitFor(state->voice()->onAutoConnectVoiceChanged(false));
            QCoro::waitFor(state->game()->launchLuanti());
        } else if (scenario == 13) {
            QCoro::waitFor(state->game()->copyToClipboard(QStringLiteral("Mot de passe Luanti"), s.password, true));
        }
        QTest::qWait(50); // detached saves and the last repaint
        snapshot();
        {
            std::lock_guard lock(m_consoleMutex);
            capture.console = m_console;
        }
        capture.settings = page.settingsContent();
        return capture;
    }

    static void expectNoForms(const QStringList &where, const QString &secret, const QString &what, int scenario,
                              const QStringList &ignoredForms = {})
    {
        for (const QString &form : formsOf(secret)) {
            if (ignoredForms.contains(form))
                continue;
            for (const QString &text : where)
                QVERIFY2(!text.contains(form), qPrintable(QStringLiteral("path %1: %2 «%3» in: %4")
                                                               .arg(scenario).arg(what, form, text.left(400))));
        }
    }

    // Where a parser stopped depends on the length of what came before: a position is not a secret.
    static QStringList withoutPositions(QStringList texts)
    {
        static const QRegularExpression position(QStringLiteral("(line|column) \\d+"));
        for (QString &text : texts)
            text.replace(position, QStringLiteral("\\1 N"));
        return texts;
    }

    void checkTriple(const Triple &s, const std::vector<Capture> &reference, bool distinctive, int scenarios)
    {
        for (int scenario = 0; scenario < scenarios; ++scenario) {
            const Capture got = run(scenario, s);
            if (scenario != kEngineScenario)
                QVERIFY2(withoutPositions(got.texts) == withoutPositions(reference[scenario].texts),
                         qPrintable(QStringLiteral("path %1 shows other texts than the reference:\n%2\n---\n%3")
                                        .arg(scenario).arg(got.texts.join(u'\n').left(1500),
                                                           reference[scenario].texts.join(u'\n').left(1500))));
            if (!distinctive)
                continue;
            for (const auto &[secret, what] : {std::pair{s.token, "event token"}, std::pair{s.password, "password"},
                                               std::pair{s.media, "media token"}}) {
                expectNoForms(got.texts, secret, QString::fromLatin1(what), scenario);
                expectNoForms(got.console, secret, QString::fromLatin1(what), scenario);
                expectNoForms({QString::fromUtf8(got.settings)}, secret, QString::fromLatin1(what), scenario);
            }
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_backend = std::make_unique<HttpsTestServer>();
        m_voice = makeLiveKitVoiceFacility();
        m_refusedPort = refusedPort();
        m_notAProgram = m_dir.filePath(QStringLiteral("luanti"));
        QFile file(m_notAProgram);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("ceci n'est pas un programme\n");
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner); // not executable
        debug::setSink([this](const QString &line) {
            std::lock_guard lock(m_consoleMutex);
            m_console.append(line);
        });
        // The diagnostics file a user sends is held to the same rule.
        debug::openDiagnosticsFile(m_dir.filePath(QStringLiteral("diagnostic.log")));
    }

    void cleanupTestCase()
    {
        debug::setSink(nullptr);
        m_backend.reset();
        QTest::qWait(100);
        m_pages.clear();
    }

    void noSecretInAnyText()
    {
        const Triple reference{QStringLiteral("RefTok3nQ"), QStringLiteral("RefPassW9"), QStringLiteral("RefMediaJ7")};
        std::vector<Capture> expected;
        for (int scenario = 0; scenario < kScenarios; ++scenario)
            expected.push_back(run(scenario, reference));
        // The reference paths really reached their failure texts.
        QVERIFY(expected[0].texts.contains(QStringLiteral("Connexion préparée : 127.0.0.1:30001. Tu peux lancer Luanti.")));
        QVERIFY(expected[1].texts.contains(QStringLiteral("Erreur bootstrap : ******** / ******** / ******** refusé")));
        QVERIFY(expected[5].texts.last().startsWith(QStringLiteral("Erreur réseau/API : ")));
        QVERIFY(expected[13].texts.contains(QStringLiteral("Mot de passe Luanti copié : ********")));
        QVERIFY(std::any_of(expected[kEngineScenario].texts.begin(), expected[kEngineScenario].texts.end(),
                            [](const QString &t) { return t.startsWith(QStringLiteral("Erreur connexion LiveKit : ")); }));
        for (int scenario = 0; scenario < kScenarios; ++scenario) {
            for (const QString &secret : {reference.token, reference.password, reference.media}) {
                expectNoForms(expected[scenario].texts, secret, QStringLiteral("secret"), scenario);
                expectNoForms(expected[scenario].console, secret, QStringLiteral("secret"), scenario);
                expectNoForms({QString::fromUtf8(expected[scenario].settings)}, secret, QStringLiteral("secret"), scenario);
            }
        }

        const quint32 seed = qEnvironmentVariableIsSet("TWC_SECRET_SEED") ? quint32(qEnvironmentVariableIntValue("TWC_SECRET_SEED"))
                                                                          : QRandomGenerator::global()->generate();
        qInfo("triples generated from seed %u (TWC_SECRET_SEED reruns them)", seed);
        QRandomGenerator random(seed);
        const int triples = 10;
        for (int i = 0; i < triples; ++i) {
            const Triple s{generated(random, true), generated(random, false), generated(random, false)};
            // The engine path takes a few seconds: a few triples are enough there.
            checkTriple(s, expected, true, i < 3 ? kScenarios : kEngineScenario);
            if (QTest::currentTestFailed())
                return;
        }
        // Pieces of ordinary words, and of the launcher's own texts: only the comparison
        // with the reference can tell a leak from the wording. (An event token found in the
        // request address would be masked there too, rightly: those are left out.)
        const QList<Triple> wordPieces{
            {QStringLiteral("con"), QStringLiteral("ser"), QStringLiteral("ion")},
            {QStringLiteral("Erreur"), QStringLiteral("Luanti"), QStringLiteral("voix")},
            {QStringLiteral("oir"), QStringLiteral("api"), QStringLiteral("***")},
        };
        for (const Triple &s : wordPieces) {
            checkTriple(s, expected, false, kEngineScenario);
            if (QTest::currentTestFailed())
                return;
        }

        // Everything logged in all those runs went to the diagnostics file too, masked; so
        // does what the user copies from it.
        QFile diagnostics(m_dir.filePath(QStringLiteral("diagnostic.log")));
        QVERIFY(diagnostics.open(QIODevice::ReadOnly));
        const QString logged = QString::fromUtf8(diagnostics.readAll());
        QVERIFY(logged.contains(QStringLiteral("twc.")));
        for (const QString &secret : {reference.token, reference.password, reference.media})
            expectNoForms({logged, debug::lastDiagnosticLines(300)}, secret, QStringLiteral("diagnostics"), -1);
    }
};

QTEST_MAIN(HardeningSecretsTest)
#include "tst_hardening_secrets.moc"
