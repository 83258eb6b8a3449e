// The room panel's list model: rows follow the room while the rows of people who stay are
// kept (a view's delegate, and a control being dragged in it, live as long as its row).

#include "voice/participants.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using namespace twc;

Q_DECLARE_METATYPE(twc::VoiceParticipant)

namespace {

VoiceParticipant person(const char *identity, bool local = false, bool speaking = false, bool muted = false,
                        const char *name = "")
{
    return {QString::fromUtf8(identity), QString::fromUtf8(name), local, speaking, muted};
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
};

QTEST_GUILESS_MAIN(ParticipantListTest)
#include "tst_participant_list.moc"
