// The volume of each other participant as the page keeps it: restored from the real
// settings file into the voice facility, saved once per change, shown on the real QML panel.
// The facility is the scripted one: it records the volumes given, and can say that the
// platform has no volume per participant, which this machine's engine cannot be made to say.

#include "support/voice/scripted_voice.h"
#include "support/page_fixture.h"
#include "support/page_state_access.h"
#include "support/qml_window.h"
#include "voice/participants.h"

#include <QAccessible>
#include <QCoro/QCoroTask>
#include <QJsonDocument>
#include <QQuickItem>
#include <QTest>

using namespace twc;
using namespace twc::test;

namespace {

using Calls = QList<std::pair<QString, double>>;
const QString kLobby = QStringLiteral("event_1_lobby");
const QString kHall = QStringLiteral("event_1_hall");

void writeSettings(PageFixture &page, const QByteArray &content)
{
    QFile file(page.settingsFile());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

QJsonObject savedVolumes(const PageFixture &page)
{
    return QJsonDocument::fromJson(page.settingsContent()).object().value(QStringLiteral("tarnwick.participant_volumes")).toObject();
}

int fileWrites(const PageFixture &page)
{
    return page.state->dependencies().settings->fileWrites();
}

void waitForBackgroundTasks(const PageFixture &page)
{
    QTRY_COMPARE(page.state->backgroundTasks(), 0);
}

} // namespace

class ParticipantVolumeTest : public QObject {
    Q_OBJECT

    std::unique_ptr<HttpsTestServer> m_backend;

    void scriptJoin(const QString &room)
    {
        m_backend->script("/api/voice_presence_status.php", ScriptedReply::json(presenceJson(true, room)));
        m_backend->script("/api/livekit_token.php",
                          ScriptedReply::json(tokenJson(QStringLiteral("ws://media.example"), QStringLiteral("jwt-") + room,
                                                        room, QStringLiteral("alice"))));
    }

    struct Page {
        std::shared_ptr<ScriptedVoice> voice = std::make_shared<ScriptedVoice>();
        std::unique_ptr<PageFixture> fixture;
    };

    Page page()
    {
        Page p;
        p.fixture = std::make_unique<PageFixture>(m_backend->baseUrl(), p.voice);
        return p;
    }

    // A connected room with the player, Bob and Carl.
    static void joinRoom(Page &p)
    {
        p.voice->script.people = {{"alice", "Alice", true, false, false},
                                  {"bob", "Bob", false, false, false},
                                  {"carl", "", false, false, true}};
        std::shared_ptr<VoiceRoomClient> room = p.voice->createRoomClient();
        QCoro::waitFor(room->connect(QStringLiteral("wss://voix.example"), QStringLiteral("jeton")));
        PageStateTestAccess::setRoom(*p.fixture->state, room);
        PageStateTestAccess::setVoice(*p.fixture->state, true, voicechat::VoicePhase::Joined, true);
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_backend = std::make_unique<HttpsTestServer>();
        initQmlOnce();
    }
    void cleanup() { m_backend->clear(); }

    // What the file holds comes back into the facility (so it applies from the first room)
    // and into the panel's rows; a bad entry costs only itself.
    void restoreGivesTheSavedVolumesToTheFacility_data()
    {
        QTest::addColumn<QByteArray>("member");
        QTest::addColumn<Calls>("given");
        QTest::newRow("older file without the key") << QByteArray() << Calls{};
        QTest::newRow("key of another type") << QByteArray(R"("tarnwick.participant_volumes":[0.5])") << Calls{};
        QTest::newRow("saved")
            << QByteArray(R"("tarnwick.participant_volumes":{"bob":{"volume":0.5,"changed_at":1734300000000},)"
                          R"("carl":{"volume":1.75,"changed_at":1734300000001}})")
            << Calls{{"bob", 0.5}, {"carl", 1.75}};
        QTest::newRow("a mistyped entry among good ones")
            << QByteArray(R"("tarnwick.participant_volumes":{"bob":{"volume":"fort","changed_at":1},)"
                          R"("carl":{"volume":0.3,"changed_at":2},"dora":true})")
            << Calls{{"carl", 0.3}};
        QTest::newRow("out of range")
            << QByteArray(R"("tarnwick.participant_volumes":{"bob":{"volume":9,"changed_at":1},"carl":{"volume":-1,"changed_at":2}})")
            << Calls{{"bob", 2.0}, {"carl", 0.0}};
    }

    void restoreGivesTheSavedVolumesToTheFacility()
    {
        QFETCH(QByteArray, member);
        QFETCH(Calls, given);
        Page p = page();
        writeSettings(*p.fixture, "{\"tarnwick.player_name\":\"alice\"" + (member.isEmpty() ? QByteArray() : "," + member) + "}");
        QCoro::waitFor(PageStateTestAccess::loadLocalConfig(*p.fixture->state));
        Calls calls = p.voice->script.participantVolumes;
        std::sort(calls.begin(), calls.end());
        QCOMPARE(calls, given);
        joinRoom(p);
        QTRY_COMPARE(p.fixture->state->roomPanel()->participantModel()->rowCount(), 3);
        const ParticipantListModel &model = *p.fixture->state->roomPanel()->participantModel();
        for (int row = 1; row < 3; ++row) {
            const QString identity = model.data(model.index(row), ParticipantListModel::IdentityRole).toString();
            const auto found = std::find_if(given.cbegin(), given.cend(), [&](const auto &c) { return c.first == identity; });
            QCOMPARE(model.data(model.index(row), ParticipantListModel::VolumeRole).toDouble(),
                     found == given.cend() ? 1.0 : found->second);
        }
    }

    // Saving keeps the 200 most recently changed and the rest of the file as it was.
    void saveKeepsTheMostRecent()
    {
        Page p = page();
        QJsonObject full;
        for (int i = 0; i < 200; ++i)
            full.insert(QStringLiteral("p%1").arg(i), QJsonObject{{"volume", 0.5}, {"changed_at", qint64(1734300000000) + i}});
        writeSettings(*p.fixture, "{\"autre.programme\":42,\"tarnwick.participant_volumes\":"
                                      + QJsonDocument(full).toJson(QJsonDocument::Compact) + "}");
        QCoro::waitFor(PageStateTestAccess::loadLocalConfig(*p.fixture->state));
        QCOMPARE(p.voice->script.participantVolumes.size(), 200);
        waitForBackgroundTasks(*p.fixture);

        p.fixture->state->roomPanel()->moveParticipantVolume(QStringLiteral("newcomer"), 1.5);
        QCOMPARE(p.voice->script.participantVolumes.back(), (std::pair<QString, double>{"newcomer", 1.5}));
        const int before = fileWrites(*p.fixture);
        p.fixture->state->roomPanel()->endParticipantVolumeMove();
        waitForBackgroundTasks(*p.fixture);
        QCOMPARE(fileWrites(*p.fixture), before + 1);
        const QJsonObject saved = savedVolumes(*p.fixture);
        QCOMPARE(saved.size(), 200);
        QCOMPARE(saved.value(QStringLiteral("newcomer")).toObject().value(QStringLiteral("volume")).toDouble(), 1.5);
        QVERIFY(!saved.contains(QStringLiteral("p0"))); // the oldest made room
        QVERIFY(saved.contains(QStringLiteral("p1")));
        QCOMPARE(QJsonDocument::fromJson(p.fixture->settingsContent()).object().value(QStringLiteral("autre.programme")).toInt(), 42);

        // Let go without a change: the file is not written again.
        p.fixture->state->roomPanel()->moveParticipantVolume(QStringLiteral("newcomer"), 1.5);
        p.fixture->state->roomPanel()->endParticipantVolumeMove();
        waitForBackgroundTasks(*p.fixture);
        QCOMPARE(fileWrites(*p.fixture), before + 1);
    }

    // A drag applies each step at once and writes the file once, when let go, even while the
    // row changes under it; the volume follows the participant into the next room and
    // into the next run.
    void dragAppliesLiveAndSavesOnce()
    {
        Page p = page();
        LauncherHomePageState &s = *p.fixture->state;
        QCoro::waitFor(PageStateTestAccess::loadLocalConfig(s));
        waitForBackgroundTasks(*p.fixture);
        p.fixture->signIn(QStringLiteral("jeton-15"), QStringLiteral("alice"));
        QCoro::waitFor(s.voice()->onAutoConnectVoiceChanged(false));
        p.voice->script.people = {{"alice", "Alice", true, false, false}, {"bob", "Bob", false, false, false},
                                  {"carl", "Carl", false, false, false}};
        scriptJoin(kLobby);
        QCoro::waitFor(s.voice()->syncVoiceRoomWithLuanti());
        QVERIFY2(s.voice()->voiceConnected(), qPrintable(s.voice()->voiceStatus()));
        waitForBackgroundTasks(*p.fixture);
        QmlWindow w(&s, QSize(1000, 2000));
        w.settle();
        QQuickItem *panel = w.item(QStringLiteral("participantPanel"));
        QQuickItem *bob = findItem(panel, QStringLiteral("participant_bob"));
        QVERIFY(bob);
        QQuickItem *slider = findItem(bob, QStringLiteral("participantVolume"));
        // Where the handle's centre stands at that value.
        const qreal handle = slider->property("handle").value<QQuickItem *>()->width();
        const qreal left = slider->property("leftPadding").toReal() + handle / 2;
        const qreal track = slider->property("availableWidth").toReal() - handle;
        const auto at = [&](double percent) {
            return slider->mapToScene(QPointF(left + percent / 200.0 * track, slider->height() / 2)).toPoint();
        };

        const int writes = fileWrites(*p.fixture);
        QTest::mousePress(w.window(), Qt::LeftButton, {}, at(100));
        for (int percent = 95; percent >= 70; percent -= 5)
            QTest::mouseMove(w.window(), at(percent));
        // Bob starts speaking mid-drag: his row changes, the drag goes on.
        p.voice->script.people[1].speaking = true;
        p.voice->rooms.back()->showPeople();
        QTRY_VERIFY(s.roomPanel()->participantModel()->people().value(1).speaking);
        for (int percent = 65; percent >= 50; percent -= 5)
            QTest::mouseMove(w.window(), at(percent));
        // Applied step by step while the button is down; nothing written yet.
        QVERIFY2(p.voice->script.participantVolumes.size() >= 4, qPrintable(QString::number(p.voice->script.participantVolumes.size())));
        QCOMPARE(fileWrites(*p.fixture), writes);
        QTest::mouseRelease(w.window(), Qt::LeftButton, {}, at(50));
        waitForBackgroundTasks(*p.fixture);
        QCOMPARE(fileWrites(*p.fixture), writes + 1);
        const Calls calls = p.voice->script.participantVolumes;
        QCOMPARE(calls.back(), (std::pair<QString, double>{"bob", 0.5}));
        for (qsizetype i = 1; i < calls.size(); ++i) {
            QCOMPARE(calls[i].first, QStringLiteral("bob"));
            QVERIFY(calls[i].second < calls[i - 1].second); // each step once, downwards
        }
        QCOMPARE(savedVolumes(*p.fixture).value(QStringLiteral("bob")).toObject().value(QStringLiteral("volume")).toDouble(), 0.5);
        w.settle();
        QCOMPARE(findItem(bob, QStringLiteral("participantVolumeText"))->property("text").toString(), QStringLiteral("50 %"));

        // The next room: Bob came along and shows his volume; the facility already keeps it.
        p.voice->script.people = {{"alice", "Alice", true, false, false}, {"dora", "Dora", false, false, false},
                                  {"bob", "Bob", false, false, false}};
        scriptJoin(kHall);
        QCoro::waitFor(s.voice()->syncVoiceRoomWithLuanti());
        QCOMPARE(s.voice()->currentVoiceRoom(), std::optional<QString>(kHall));
        QTRY_COMPARE(s.roomPanel()->participantModel()->people().value(2).identity, QStringLiteral("bob"));
        w.settle();
        QQuickItem *bobInHall = findItem(panel, QStringLiteral("participant_bob"));
        QVERIFY(bobInHall);
        QCOMPARE(findItem(bobInHall, QStringLiteral("participantVolume"))->property("value").toDouble(), 50.0);
        QCOMPARE(findItem(findItem(panel, QStringLiteral("participant_dora")), QStringLiteral("participantVolume"))
                     ->property("value").toDouble(),
                 100.0);
        QCOMPARE(p.voice->script.participantVolumes.size(), calls.size());

        // The next run starts with it.
        const QByteArray saved = p.fixture->settingsContent();
        Page next = page();
        writeSettings(*next.fixture, saved);
        QCoro::waitFor(PageStateTestAccess::loadLocalConfig(*next.fixture->state));
        QCOMPARE(next.voice->script.participantVolumes, (Calls{{"bob", 0.5}}));
    }

    // Keys move the other participants' controls by 5 %; each key let go saves once. The
    // player's own row has none.
    void panelOffersAVolumeForEachOtherParticipant()
    {
        Page p = page();
        QCoro::waitFor(PageStateTestAccess::loadLocalConfig(*p.fixture->state));
        waitForBackgroundTasks(*p.fixture);
        LauncherHomePageState &s = *p.fixture->state;
        QmlWindow w(&s, QSize(1000, 2000));
        joinRoom(p);
        w.settle();
        QQuickItem *panel = w.item(QStringLiteral("participantPanel"));
        QQuickItem *me = findItem(panel, QStringLiteral("participant_alice"));
        QQuickItem *bob = findItem(panel, QStringLiteral("participant_bob"));
        QQuickItem *carl = findItem(panel, QStringLiteral("participant_carl"));
        QVERIFY(me && bob && carl);
        QVERIFY(!findItem(me, QStringLiteral("participantVolume"))->isVisible());
        QQuickItem *bobVolume = findItem(bob, QStringLiteral("participantVolume"));
        QVERIFY(bobVolume->isVisible());
        QCOMPARE(bobVolume->property("value").toDouble(), 100.0);
        QCOMPARE(findItem(bob, QStringLiteral("participantVolumeText"))->property("text").toString(), QStringLiteral("100 %"));
        QQuickItem *carlVolume = findItem(carl, QStringLiteral("participantVolume"));
        // Named for a screen reader by whom it concerns (a token without a name: the identity).
        QCOMPARE(QAccessible::queryAccessibleInterface(bobVolume)->text(QAccessible::Name), QStringLiteral("Volume de Bob"));
        QCOMPARE(QAccessible::queryAccessibleInterface(carlVolume)->text(QAccessible::Name), QStringLiteral("Volume de carl"));

        const int before = fileWrites(*p.fixture);
        bobVolume->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(w.window(), Qt::Key_Right);
        QTest::keyClick(w.window(), Qt::Key_Right);
        QTest::keyClick(w.window(), Qt::Key_Left);
        QTest::keyClick(w.window(), Qt::Key_Left);
        QTest::keyClick(w.window(), Qt::Key_Left);
        waitForBackgroundTasks(*p.fixture);
        w.settle();
        QCOMPARE(p.voice->script.participantVolumes,
                 (Calls{{"bob", 1.05}, {"bob", 1.1}, {"bob", 1.05}, {"bob", 1.0}, {"bob", 0.95}}));
        QCOMPARE(findItem(bob, QStringLiteral("participantVolumeText"))->property("text").toString(), QStringLiteral("95 %"));
        QCOMPARE(s.roomPanel()->participantModel()->data(s.roomPanel()->participantModel()->index(1), ParticipantListModel::VolumeRole).toDouble(), 0.95);
        QCOMPARE(fileWrites(*p.fixture), before + 5);
        QCOMPARE(savedVolumes(*p.fixture).value(QStringLiteral("bob")).toObject().value(QStringLiteral("volume")).toDouble(), 0.95);
        // The ends of the range hold.
        for (int i = 0; i < 25; ++i)
            QTest::keyClick(w.window(), Qt::Key_Left);
        QCOMPARE(p.voice->script.participantVolumes.back(), (std::pair<QString, double>{"bob", 0.0}));
        for (int i = 0; i < 45; ++i)
            QTest::keyClick(w.window(), Qt::Key_Right);
        QCOMPARE(p.voice->script.participantVolumes.back(), (std::pair<QString, double>{"bob", 2.0}));
        QCOMPARE(findItem(bob, QStringLiteral("participantVolumeText"))->property("text").toString(), QStringLiteral("200 %"));
        w.savePng(QStringLiteral("participant_volume"));
    }

    // Where the platform cannot, the panel offers no control and the page takes none.
    void noControlWhereThePlatformCannot()
    {
        Page p = page();
        p.voice->script.participantVolumeAvailable = false;
        LauncherHomePageState &s = *p.fixture->state;
        QmlWindow w(&s, QSize(1000, 2000));
        joinRoom(p);
        w.settle();
        QQuickItem *panel = w.item(QStringLiteral("participantPanel"));
        QQuickItem *bob = findItem(panel, QStringLiteral("participant_bob"));
        QVERIFY(bob);
        QVERIFY(!findItem(bob, QStringLiteral("participantVolume"))->isVisible());
        QVERIFY(!findItem(bob, QStringLiteral("participantVolumeText"))->isVisible());
        s.roomPanel()->moveParticipantVolume(QStringLiteral("bob"), 0.5);
        QVERIFY(p.voice->script.participantVolumes.isEmpty());
        QCOMPARE(s.roomPanel()->participantVolumes().volumeOf(QStringLiteral("bob")), 1.0);
    }
};

QTEST_MAIN(ParticipantVolumeTest)
#include "tst_participant_volume.moc"
