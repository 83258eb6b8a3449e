// The room panel's list model: rows follow the room while the rows of people who stay are
// kept (a view's delegate, and a control being dragged in it, live as long as its row); and
// the volumes per participant, in their settings file form.

#include "voice/participants.h"

#include <QAbstractItemModelTester>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

using namespace twc;

Q_DECLARE_METATYPE(twc::VoiceParticipant)

using Entries = QHash<QString, twc::ParticipantVolumes::Entry>;
Q_DECLARE_METATYPE(Entries)

namespace {

VoiceParticipant person(const char *identity, bool local = false, bool speaking = false, bool muted = false,
                        const char *name = "")
{
    return {QString::fromUtf8(identity), QString::fromUtf8(name), local, speaking, muted};
}

ParticipantVolumes volumes(std::initializer_list<std::tuple<QString, double, qint64>> entries)
{
    ParticipantVolumes out;
    for (const auto &[identity, volume, at] : entries)
        out.set(identity, volume, at);
    return out;
}

QStringList identities(const ParticipantListModel &model)
{
    QStringList out;
    for (int row = 0; row < model.rowCount(); ++row)
        out << model.data(model.index(row), ParticipantListModel::IdentityRole).toString();
    return out;
}

} // namespace

class ParticipantListTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void syncChangesOnlyWhatDiffers_data()
    {
        QTest::addColumn<QList<VoiceParticipant>>("before");
        QTest::addColumn<QList<VoiceParticipant>>("after");
        QTest::addColumn<int>("inserted");
        QTest::addColumn<int>("removed");
        QTest::addColumn<int>("moved");
        QTest::addColumn<int>("changed");
        const auto me = person("me", true);
        const auto bob = person("bob");
        const auto carl = person("carl");
        QTest::newRow("joined the room") << QList<VoiceParticipant>{} << QList{me, bob} << 2 << 0 << 0 << 0;
        QTest::newRow("someone joins") << QList{me, bob} << QList{me, bob, carl} << 1 << 0 << 0 << 0;
        QTest::newRow("someone leaves") << QList{me, bob, carl} << QList{me, carl} << 0 << 1 << 0 << 0;
        QTest::newRow("someone speaks") << QList{me, bob} << QList{me, person("bob", false, true)} << 0 << 0 << 0 << 1;
        QTest::newRow("someone mutes and is renamed")
            << QList{me, bob} << QList{me, person("bob", false, false, true, "Bob")} << 0 << 0 << 0 << 1;
        QTest::newRow("nothing new") << QList{me, bob} << QList{me, bob} << 0 << 0 << 0 << 0;
        QTest::newRow("room switched") << QList{me, bob} << QList{me, carl} << 1 << 1 << 0 << 0;
        QTest::newRow("left voice") << QList{me, bob, carl} << QList<VoiceParticipant>{} << 0 << 3 << 0 << 0;
        QTest::newRow("order corrected") << QList{me, bob, carl} << QList{me, carl, bob} << 0 << 0 << 1 << 0;
    }

    void syncChangesOnlyWhatDiffers()
    {
        QFETCH(QList<VoiceParticipant>, before);
        QFETCH(QList<VoiceParticipant>, after);
        QFETCH(int, inserted);
        QFETCH(int, removed);
        QFETCH(int, moved);
        QFETCH(int, changed);
        ParticipantListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.sync(before);
        QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removes(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy moves(&model, &QAbstractItemModel::rowsMoved);
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        model.sync(after);
        QCOMPARE(model.people(), after);
        QStringList wanted;
        for (const VoiceParticipant &p : after)
            wanted << p.identity;
        QCOMPARE(identities(model), wanted);
        QCOMPARE(inserts.size(), inserted);
        QCOMPARE(removes.size(), removed);
        QCOMPARE(moves.size(), moved);
        QCOMPARE(changes.size(), changed);
        QCOMPARE(resets.size(), 0);
    }

    void rowsCarryWhatThePanelShows()
    {
        ParticipantListModel model;
        model.sync({person("alice", true, true, false, "Alice Martin"), person("bot-7", false, false, true, "  ")});
        const QHash<int, QByteArray> roles = model.roleNames();
        QCOMPARE(roles.value(ParticipantListModel::DisplayNameRole), QByteArray("displayName"));
        const QModelIndex first = model.index(0);
        const QModelIndex second = model.index(1);
        QCOMPARE(model.data(first, ParticipantListModel::DisplayNameRole).toString(), QStringLiteral("Alice Martin"));
        QCOMPARE(model.data(first, ParticipantListModel::LocalRole).toBool(), true);
        QCOMPARE(model.data(first, ParticipantListModel::SpeakingRole).toBool(), true);
        // A blank name falls back to the identity.
        QCOMPARE(model.data(second, ParticipantListModel::DisplayNameRole).toString(), QStringLiteral("bot-7"));
        QCOMPARE(model.data(second, ParticipantListModel::MutedRole).toBool(), true);
        QVERIFY(!model.data(model.index(2), ParticipantListModel::IdentityRole).isValid());
    }

    // The settings file's form: each entry stands or falls alone.
    void volumesAreReadFromTheirFileForm_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<Entries>("kept");
        QTest::addColumn<int>("dropped");
        using E = ParticipantVolumes::Entry;
        QTest::newRow("none") << QByteArray("{}") << Entries{} << 0;
        QTest::newRow("as saved") << QByteArray(R"({"bob":{"volume":0.5,"changed_at":1734300000123},"eve":{"volume":2,"changed_at":7}})")
                                  << Entries{{"bob", E{0.5, 1734300000123}}, {"eve", E{2.0, 7}}} << 0;
        QTest::newRow("mistyped entries among good ones")
            << QByteArray(R"({"a":{"volume":0.25,"changed_at":10},"b":0.5,"c":{"volume":"0.5","changed_at":1},)"
                          R"("d":{"volume":null,"changed_at":1},"e":{"changed_at":3},"f":{"volume":1.5,"changed_at":"hier"},)"
                          R"("g":[1],"":{"volume":1,"changed_at":1},"h":{"volume":1.25},"i":{"volume":0,"changed_at":4,"note":"x"}})")
            << Entries{{"a", E{0.25, 10}}, {"h", E{1.25, 0}}, {"i", E{0.0, 4}}} << 7;
        QTest::newRow("out of range")
            << QByteArray(R"({"loud":{"volume":3.5,"changed_at":1},"negative":{"volume":-0.5,"changed_at":2},"far":{"volume":1,"changed_at":1e300}})")
            << Entries{{"loud", E{2.0, 1}}, {"negative", E{0.0, 2}}, {"far", E{1.0, 9000000000000000}}} << 0;
    }

    void volumesAreReadFromTheirFileForm()
    {
        QFETCH(QByteArray, json);
        QFETCH(Entries, kept);
        QFETCH(int, dropped);
        qsizetype counted = -1;
        const ParticipantVolumes read = ParticipantVolumes::fromJson(QJsonDocument::fromJson(json).object(), &counted);
        QCOMPARE(read.entries(), kept);
        QCOMPARE(counted, qsizetype(dropped));
        // Written back, what was kept reads the same.
        QCOMPARE(ParticipantVolumes::fromJson(read.toJson()).entries(), kept);
    }

    // The file keeps the 200 most recently changed; reading an overfull file keeps the same.
    void onlyTheMostRecentAreKept()
    {
        ParticipantVolumes many;
        for (int i = 0; i < 203; ++i)
            many.set(QStringLiteral("p%1").arg(i, 3, 10, QLatin1Char('0')), 0.5, 1000 + i);
        many.set(QStringLiteral("p000"), 0.75, 5000); // the oldest, changed again: now the newest
        many.set(QStringLiteral("tie-b"), 1.5, 1004); // at the edge, with p004
        many.set(QStringLiteral("tie-a"), 1.5, 1004);
        const QJsonObject saved = many.toJson();
        QCOMPARE(saved.size(), 200);
        QCOMPARE(saved.value(QStringLiteral("p000")).toObject().value(QStringLiteral("volume")).toDouble(), 0.75);
        QCOMPARE(saved.value(QStringLiteral("p000")).toObject().value(QStringLiteral("changed_at")).toInteger(), 5000);
        QVERIFY(saved.contains(QStringLiteral("p202")));
        // The oldest go; of the three changed at the same time, the one first by identity stays.
        for (const char *gone : {"p001", "p002", "p003", "tie-a", "tie-b"})
            QVERIFY2(!saved.contains(QLatin1String(gone)), gone);
        QVERIFY(saved.contains(QStringLiteral("p004")));
        QCOMPARE(ParticipantVolumes::fromJson(saved).entries().size(), 200);

        // An overfull file (hand-made, or from elsewhere) gives only its 200 most recent.
        QJsonObject overfull;
        for (int i = 0; i < 250; ++i)
            overfull.insert(QStringLiteral("q%1").arg(i), QJsonObject{{"volume", 0.5}, {"changed_at", i}});
        const ParticipantVolumes read = ParticipantVolumes::fromJson(overfull);
        QCOMPARE(read.entries().size(), 200);
        QVERIFY(read.entries().contains(QStringLiteral("q50")));
        QVERIFY(!read.entries().contains(QStringLiteral("q49")));
        QCOMPARE(read.volumeOf(QStringLiteral("q49")), 1.0); // forgotten: back to the default
    }

    // The volume role reads the remembered volumes; only rows whose volume changed are told.
    void volumeRoleShowsTheRememberedVolume()
    {
        ParticipantListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model.roleNames().value(ParticipantListModel::VolumeRole), QByteArray("volume"));
        model.sync({person("me", true), person("bob"), person("carl")});
        QCOMPARE(model.data(model.index(1), ParticipantListModel::VolumeRole).toDouble(), 1.0);

        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
        model.setVolumes(volumes({{"bob", 0.4, 1}, {"dora", 1.6, 2}}));
        QCOMPARE(changes.size(), 1); // bob's row only; dora is not here
        QCOMPARE(changes.at(0).at(0).value<QModelIndex>().row(), 1);
        QCOMPARE(changes.at(0).at(2).value<QList<int>>(), QList<int>{ParticipantListModel::VolumeRole});
        QCOMPARE(model.data(model.index(1), ParticipantListModel::VolumeRole).toDouble(), 0.4);
        QCOMPARE(model.data(model.index(2), ParticipantListModel::VolumeRole).toDouble(), 1.0);

        // Another room, then dora comes: she shows the volume remembered for her.
        model.sync({person("me", true), person("dora")});
        QCOMPARE(model.data(model.index(1), ParticipantListModel::VolumeRole).toDouble(), 1.6);
        changes.clear();
        model.setVolumes(volumes({{"bob", 0.4, 1}, {"dora", 1.6, 2}})); // nothing new
        QCOMPARE(changes.size(), 0);
    }
};

QTEST_GUILESS_MAIN(ParticipantListTest)
#include "tst_participant_list.moc"
