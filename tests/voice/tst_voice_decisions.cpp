// The pure decisions of voice: what a presence reply means, the texts of failed checks,
// and when the presence ticks may try another join.

#include "voice/closed_game_hold.h"
#include "voice/join_retry.h"
#include "voice/presence_decision.h"

#include <QTest>

using namespace twc::voicechat;
using Json = nlohmann::ordered_json;

Q_DECLARE_METATYPE(PresenceAction)
Q_DECLARE_METATYPE(CheckFailure)

class VoiceDecisionsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readsTheReply_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("present");
        QTest::addColumn<QString>("room");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("same");
        QTest::newRow("everything") << R"({"present":true,"room":"hall","expected_room":"lobby","same_room":false})"
                                    << true << "hall" << "lobby" << false;
        QTest::newRow("rooms missing fall back to the one asked about")
            << R"({"present":true,"same_room":true})" << true << "asked" << "asked" << true;
        QTest::newRow("null rooms too") << R"({"present":true,"room":null,"expected_room":null})" << true << "asked"
                                        << "asked" << false;
        QTest::newRow("only the literal true counts")
            << R"({"present":"true","room":"r","same_room":1})" << false << "r" << "asked" << false;
        QTest::newRow("a number as room is its text form") << R"({"present":true,"room":12})" << true << "12"
                                                            << "asked" << false;
    }
    void readsTheReply()
    {
        QFETCH(QString, body);
        QFETCH(bool, present);
        QFETCH(QString, room);
        QFETCH(QString, expected);
        QFETCH(bool, same);
        const PresenceReply reply = readPresenceReply(Json::parse(body.toStdString()), QStringLiteral("asked"));
        QCOMPARE(reply.present, present);
        QCOMPARE(reply.room, room);
        QCOMPARE(reply.expectedRoom, expected);
        QCOMPARE(reply.sameRoom, same);
    }

    void decides_data()
    {
        QTest::addColumn<bool>("present");
        QTest::addColumn<QString>("room");
        QTest::addColumn<bool>("same");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("current"); // empty: no current room
        QTest::addColumn<PresenceAction>("action");
        QTest::addColumn<QString>("decidedRoom");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("voiceText"); // Stay only
        QTest::newRow("absent, joined: nothing changes")
            << false << "hall" << true << true << "lobby" << PresenceAction::Absent << "" << "" << "";
        QTest::newRow("present, not joined: join") << true << "hall" << true << false << "" << PresenceAction::Join
                                                   << "hall" << "" << "";
        QTest::newRow("not joined with a left-over room: join, not switch")
            << true << "hall" << true << false << "lobby" << PresenceAction::Join << "hall" << "" << "";
        QTest::newRow("joined elsewhere: switch") << true << "hall" << true << true << "lobby" << PresenceAction::Switch
                                                  << "hall" << "lobby" << "";
        QTest::newRow("letter case alone is another room")
            << true << "LOBBY" << true << true << "lobby" << PresenceAction::Switch << "LOBBY" << "lobby" << "";
        QTest::newRow("joined in the room, backend agrees")
            << true << "lobby" << true << true << "lobby" << PresenceAction::Stay << "lobby" << ""
            << "Voix connectée dans lobby.";
        QTest::newRow("joined in the room, backend expected another")
            << true << "lobby" << false << true << "lobby" << PresenceAction::Stay << "lobby" << ""
            << "Room Luanti actuelle : lobby. Room demandée : asked.";
        QTest::newRow("joined without a room name: stay in the reported one")
            << true << "hall" << true << true << "" << PresenceAction::Stay << "hall" << "" << "Voix connectée dans hall.";
    }
    void decides()
    {
        QFETCH(bool, present);
        QFETCH(QString, room);
        QFETCH(bool, same);
        QFETCH(bool, connected);
        QFETCH(QString, current);
        QFETCH(PresenceAction, action);
        QFETCH(QString, decidedRoom);
        QFETCH(QString, from);
        QFETCH(QString, voiceText);
        const PresenceReply reply{present, room, QStringLiteral("asked"), same};
        const PresenceDecision decision = decidePresence(
            reply, connected, current.isEmpty() ? std::nullopt : std::optional<QString>(current));
        QCOMPARE(decision.action, action);
        QCOMPARE(decision.room, decidedRoom);
        QCOMPARE(decision.from, from);
        if (action == PresenceAction::Stay)
            QCOMPARE(stayText(decision), voiceText);
    }

    void failedCheckTexts_data()
    {
        QTest::addColumn<CheckFailure>("kind");
        QTest::addColumn<bool>("joined");
        QTest::addColumn<QString>("voiceText");
        QTest::addColumn<QString>("statusText");
        const QString timeoutStatus = QStringLiteral(
            "Timeout réseau sur voice_presence_status.php. La connexion LiveKit existante n’est pas coupée.");
        QTest::newRow("slow, joined") << CheckFailure::Timeout << true
                                      << "Réseau lent : présence non vérifiée (3 échec(s)). Voix conservée." << timeoutStatus;
        QTest::newRow("slow, no room: nothing is said to be kept")
            << CheckFailure::Timeout << false << "Réseau lent : présence non vérifiée (3 échec(s))." << timeoutStatus;
        QTest::newRow("unstable, joined") << CheckFailure::Connection << true << "Réseau instable : 3 échec(s). Voix conservée."
                                          << "Erreur socket présence voix : refusé";
        QTest::newRow("unstable, no room") << CheckFailure::Connection << false << "Réseau instable : 3 échec(s)."
                                           << "Erreur socket présence voix : refusé";
        QTest::newRow("other, status unchanged") << CheckFailure::Other << true
                                                 << "Erreur suivi room voix (3 échec(s)) : refusé" << "";
    }
    void failedCheckTexts()
    {
        QFETCH(CheckFailure, kind);
        QFETCH(bool, joined);
        QFETCH(QString, voiceText);
        QFETCH(QString, statusText);
        QCOMPARE(failedCheckVoiceText(kind, 3, QStringLiteral("refusé"), joined), voiceText);
        QCOMPARE(failedCheckStatusText(kind, QStringLiteral("refusé")), statusText);
    }

    // Each row: failures (o = other, a = system audio) and events (d = devices changed,
    // u = user asked, s = success) at the given times, then whether a tick may join at `at`.
    void retryPolicy_data()
    {
        QTest::addColumn<QString>("steps"); // "kind@ms" separated by spaces
        QTest::addColumn<qint64>("at");
        QTest::addColumn<bool>("mayJoin");
        QTest::addColumn<qint64>("delay");
        QTest::newRow("nothing failed") << "" << qint64(0) << true << qint64(0);
        QTest::newRow("first failure waits 2 s") << "o@1000" << qint64(2999) << false << qint64(2000);
        QTest::newRow("... and then may") << "o@1000" << qint64(3000) << true << qint64(2000);
        QTest::newRow("the delay doubles") << "o@0 o@2000 o@6000" << qint64(13999) << false << qint64(8000);
        QTest::newRow("up to 30 s") << "o@0 o@0 o@0 o@0 o@0 o@0 o@0" << qint64(29999) << false << qint64(30000);
        QTest::newRow("success starts afresh") << "o@0 o@0 o@0 s@0 o@100000" << qint64(102000) << true << qint64(2000);
        QTest::newRow("user asked starts afresh") << "o@0 o@0 o@0 u@10" << qint64(10) << true << qint64(0);
        QTest::newRow("no system audio: ticks wait however long")
            << "a@0" << qint64(3600000) << false << qint64(0);
        QTest::newRow("no system audio: devices changed lifts it") << "a@0 d@5000" << qint64(5000) << true << qint64(0);
        QTest::newRow("devices changing does not cut a network back-off")
            << "o@0 o@0 d@10" << qint64(10) << false << qint64(4000);
        QTest::newRow("no system audio: the user lifts it") << "a@0 u@7" << qint64(7) << true << qint64(0);
    }
    void retryPolicy()
    {
        QFETCH(QString, steps);
        QFETCH(qint64, at);
        QFETCH(bool, mayJoin);
        QFETCH(qint64, delay);
        JoinRetryPolicy policy;
        for (const QString &step : steps.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            const qint64 when = step.mid(2).toLongLong();
            switch (step.at(0).toLatin1()) {
            case 'o':
                policy.failed(JoinRetryPolicy::Failure::Other, when);
                break;
            case 'a':
                policy.failed(JoinRetryPolicy::Failure::SystemAudio, when);
                break;
            case 'd':
                policy.devicesChanged();
                break;
            case 'u':
                policy.userAsked();
                break;
            case 's':
                policy.succeeded();
                break;
            }
        }
        QCOMPARE(policy.mayJoinFromTick(at), mayJoin);
        QCOMPARE(policy.currentDelayMs(), delay);
    }

    // Each step: a presence reply at a time, lower case while the game the launcher started
    // runs (or none was), upper case once it has ended (p/P present, a/A absent), l a new
    // launch. The outcome of each step: - nothing, H hold, R release.
    void closedGameHold_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QString>("outcomes");
        QTest::newRow("an absence while the game runs changes nothing") << "a@0 a@60000" << "--";
        QTest::newRow("quit cleanly: held 10 s after") << "p@0 A@2000 A@11999 A@12000" << "---H";
        QTest::newRow("held once per absence: the player may speak again")
            << "A@0 A@10000 A@12000 A@40000" << "-H--";
        QTest::newRow("killed game still listed by the server: counted from its end")
            << "p@0 P@2000 P@10000 P@12000 A@32000" << "---H-";
        QTest::newRow("absent before the game ended: held at once") << "a@0 a@20000 A@22000" << "--H";
        QTest::newRow("a game started by hand after the end releases it")
            << "A@0 A@10000 P@14000 P@16000" << "-HR-";
        QTest::newRow("... and its own absence holds again") << "A@0 A@10000 P@14000 A@20000 A@30000"
                                                             << "-HR-H";
        QTest::newRow("a new launch starts afresh") << "A@0 l@5000 a@9000 A@12000 A@18999 A@19000"
                                                    << "-----H";
        QTest::newRow("the game runs again (a relaunch seen first by presence)")
            << "A@0 A@10000 p@12000" << "-HR";
    }
    void closedGameHold()
    {
        QFETCH(QString, steps);
        QFETCH(QString, outcomes);
        ClosedGameHold hold;
        QString seen;
        for (const QString &step : steps.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            const QChar kind = step.at(0);
            if (kind == QLatin1Char('l')) {
                hold.launched();
                seen += QLatin1Char('-');
                continue;
            }
            const bool present = kind.toLower() == QLatin1Char('p');
            switch (hold.presence(present, kind.isUpper(), step.mid(2).toLongLong())) {
            case ClosedGameHold::Step::Nothing:
                seen += QLatin1Char('-');
                break;
            case ClosedGameHold::Step::Hold:
                seen += QLatin1Char('H');
                break;
            case ClosedGameHold::Step::Release:
                seen += QLatin1Char('R');
                break;
            }
        }
        QCOMPARE(seen, outcomes);
    }
};

QTEST_GUILESS_MAIN(VoiceDecisionsTest)
#include "tst_voice_decisions.moc"
