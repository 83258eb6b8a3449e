// How reported devices are sorted, found and named, and how the volume reads.

#include "voice/devices/audio_devices.h"

#include <QTest>

using namespace twc;

Q_DECLARE_METATYPE(std::optional<QString>)

class DeviceRulesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void kindDecidesTheList_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("input");
        QTest::addColumn<bool>("output");
        QTest::newRow("audioinput") << "audioinput" << true << false;
        QTest::newRow("upper case") << "AudioInput" << true << false;
        QTest::newRow("dotted suffix") << "x.audioinput" << true << false;
        QTest::newRow("contained") << "MediaDeviceKind.audioinputDevice" << true << false;
        QTest::newRow("audiooutput") << "audiooutput" << false << true;
        QTest::newRow("dotted output") << "kind.AUDIOOUTPUT" << false << true;
        QTest::newRow("camera") << "videoinput" << false << false;
        QTest::newRow("empty") << "" << false << false;
        QTest::newRow("both words") << "audioinput+audiooutput" << true << true;
    }

    void kindDecidesTheList()
    {
        QFETCH(QString, kind);
        QFETCH(bool, input);
        QFETCH(bool, output);
        const AudioDevice device{QStringLiteral("id"), QStringLiteral("label"), kind};
        QCOMPARE(AudioDevices::isAudioInputDevice(device), input);
        QCOMPARE(AudioDevices::isAudioOutputDevice(device), output);
    }

    void findDeviceById_data()
    {
        QTest::addColumn<std::optional<QString>>("id");
        QTest::addColumn<int>("expectedIndex");
        QTest::newRow("absent id") << std::optional<QString>() << -1;
        QTest::newRow("empty id") << std::optional<QString>(QString()) << -1;
        QTest::newRow("second") << std::optional<QString>(QStringLiteral("b")) << 1;
        QTest::newRow("first of duplicates") << std::optional<QString>(QStringLiteral("a")) << 0;
        QTest::newRow("case-sensitive") << std::optional<QString>(QStringLiteral("B")) << -1;
        QTest::newRow("not trimmed") << std::optional<QString>(QStringLiteral(" b")) << -1;
        QTest::newRow("unknown") << std::optional<QString>(QStringLiteral("z")) << -1;
    }

    void findDeviceById()
    {
        QFETCH(std::optional<QString>, id);
        QFETCH(int, expectedIndex);
        const QList<AudioDevice> devices{{"a", "A1", "audioinput"}, {"b", "B", "audioinput"}, {"a", "A2", "audioinput"}};
        const auto found = AudioDevices::findDeviceById(devices, id);
        if (expectedIndex < 0) {
            QVERIFY(!found);
        } else {
            QVERIFY(found);
            QCOMPARE(found->label, devices[expectedIndex].label);
        }
    }

    void deviceLabel_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("shown");
        QTest::newRow("label trimmed") << "  Casque USB " << "x" << "Casque USB";
        QTest::newRow("blank label, id") << "   " << "abc" << "Sortie 2 (abc)";
        QTest::newRow("blank label, id trimmed") << "" << " abc " << "Sortie 2 (abc)";
        QTest::newRow("nothing") << "" << "  " << "Sortie 2";
    }

    void deviceLabel()
    {
        QFETCH(QString, label);
        QFETCH(QString, id);
        QFETCH(QString, shown);
        QCOMPARE(AudioDevices::deviceLabel(AudioDevice{id, label, "audiooutput"}, QStringLiteral("Sortie 2")), shown);
    }
};

QTEST_GUILESS_MAIN(DeviceRulesTest)
#include "tst_device_rules.moc"
