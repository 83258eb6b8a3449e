// Stable device names over the engine's positions, and the microphone check's verdicts.

#include "voice/device_identity.h"
#include "voice/level_meter.h"
#include "voice/microphone_check.h"

#include <QTest>

using namespace twc;
using engine::DeviceInfo;

Q_DECLARE_METATYPE(QList<DeviceInfo>)
using Levels = QList<QPair<int, double>>;

namespace {

// The system as PulseAudio lists it in the test daemon: two outputs, two microphones.
SystemAudioSnapshot twoOfEach(const QString &defaultOutput = QStringLiteral("out_a"))
{
    SystemAudioSnapshot s;
    s.devices = {{"out_a", "Haut-parleurs internes", false},
                 {"out_b", "Casque USB", false},
                 {"mic_a", "Micro interne", true},
                 {"mic_b", "Micro du casque", true}};
    s.defaultOutput = defaultOutput;
    s.defaultInput = QStringLiteral("mic_a");
    s.valid = true;
    return s;
}

DeviceInfo at(quint32 index, const QString &name)
{
    return DeviceInfo{index, name, QStringLiteral("index:%1").arg(index)};
}

} // namespace

class DeviceIdentityTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void idsFollowTheSystemNotThePosition_data()
    {
        QTest::addColumn<QList<DeviceInfo>>("engine");
        QTest::addColumn<QStringList>("ids");
        QTest::newRow("system order")
            << QList<DeviceInfo>{at(0, "default: Haut-parleurs internes"), at(1, "Haut-parleurs internes"), at(2, "Casque USB")}
            << QStringList{"default", "out_a", "out_b"};
        // The same two devices listed the other way round keep their names.
        QTest::newRow("re-ordered")
            << QList<DeviceInfo>{at(0, "default: Casque USB"), at(1, "Casque USB"), at(2, "Haut-parleurs internes")}
            << QStringList{"default", "out_b", "out_a"};
        QTest::newRow("no default entry") << QList<DeviceInfo>{at(0, "Casque USB")} << QStringList{"out_b"};
        // Not (yet) in the system's list: named by label, a twin by its rank.
        QTest::newRow("unknown twins")
            << QList<DeviceInfo>{at(0, "Bluetooth"), at(1, "Bluetooth"), at(2, "Casque USB")}
            << QStringList{"nom:Bluetooth", "nom:Bluetooth#2", "out_b"};
        // A microphone of the same description is not an output.
        QTest::newRow("other direction ignored")
            << QList<DeviceInfo>{at(0, "Micro interne")} << QStringList{"nom:Micro interne"};
    }

    void idsFollowTheSystemNotThePosition()
    {
        QFETCH(QList<DeviceInfo>, engine);
        QFETCH(QStringList, ids);
        const QList<IdentifiedDevice> devices = identifyDevices(engine, twoOfEach(), false);
        QStringList got;
        for (const IdentifiedDevice &d : devices)
            got << d.id;
        QCOMPARE(got, ids);
        for (qsizetype i = 0; i < devices.size(); ++i)
            QCOMPARE(devices[i].engineGuid, engine[i].guid);
    }

    void twinsMatchInOrder()
    {
        SystemAudioSnapshot system;
        system.devices = {{"usb_1", "Casque", true}, {"usb_2", "Casque", true}};
        const auto devices = identifyDevices({at(0, "Casque"), at(1, "Casque")}, system, true);
        QCOMPARE(devices.at(0).id, QStringLiteral("usb_1"));
        QCOMPARE(devices.at(1).id, QStringLiteral("usb_2"));
    }

    void guidIsResolvedWhenApplied_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("defaultOutput");
        QTest::addColumn<QString>("guid"); // empty: not found
        QTest::newRow("named device") << "out_b" << "out_a" << "index:1";
        QTest::newRow("default entry") << "default" << "out_a" << "index:0";
        QTest::newRow("gone") << "out_c" << "out_a" << "";
        QTest::newRow("saved by position") << "index:1" << "out_a" << "";
        QTest::newRow("empty") << "" << "out_a" << "";
    }

    void guidIsResolvedWhenApplied()
    {
        QFETCH(QString, id);
        QFETCH(QString, defaultOutput);
        QFETCH(QString, guid);
        const SystemAudioSnapshot system = twoOfEach(defaultOutput);
        // Re-ordered since the choice: the Casque is now at position 1.
        const auto devices = identifyDevices({at(0, "default: Haut-parleurs internes"), at(1, "Casque USB"),
                                              at(2, "Haut-parleurs internes")},
                                             system, false);
        QCOMPARE(engineGuidFor(id, devices, system, false).value_or(QString()), guid);
    }

    void defaultWithoutEngineEntryIsTheSystemDefault()
    {
        const SystemAudioSnapshot system = twoOfEach(QStringLiteral("out_b"));
        const auto devices = identifyDevices({at(0, "Haut-parleurs internes"), at(1, "Casque USB")}, system, false);
        QCOMPARE(engineGuidFor(kSystemDefaultDeviceId, devices, system, false), std::optional<QString>("index:1"));
        QCOMPARE(systemOutputName(kSystemDefaultDeviceId, system), QStringLiteral("out_b"));
        QCOMPARE(systemOutputName(QStringLiteral("out_a"), system), QStringLiteral("out_a"));
        QCOMPARE(systemOutputName(QStringLiteral("mic_a"), system), QString()); // not an output
        QCOMPARE(systemOutputName(QStringLiteral("nom:Bluetooth"), system), QString());
    }

    void positionalIds_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("positional");
        QTest::newRow("index:2") << "index:2" << true;
        QTest::newRow("index:12") << "index:12" << true;
        QTest::newRow("no number") << "index:" << false;
        QTest::newRow("a name") << "alsa_output.usb-index:2" << false;
        QTest::newRow("default") << "default" << false;
    }

    void positionalIds()
    {
        QFETCH(QString, id);
        QFETCH(bool, positional);
        QCOMPARE(isPositionalDeviceId(id), positional);
    }

    // Levels are (milliseconds since the device opened, dBFS); -999 stands for time passing.
    void microphoneCheckVerdict_data()
    {
        using State = MicrophoneCheckJudge::State;
        QTest::addColumn<Levels>("levels");
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("finished");
        QTest::newRow("speech at once") << Levels{{50, -20}} << int(State::Heard) << true;
        QTest::newRow("exactly -30 is not speech") << Levels{{50, -30}} << int(State::Listening) << false;
        QTest::newRow("silence under 3 s") << Levels{{50, -70}, {2950, -70}} << int(State::Listening) << false;
        QTest::newRow("silence for 3 s") << Levels{{50, -70}, {3000, -70}} << int(State::Silent) << false;
        QTest::newRow("silence, only time passing") << Levels{{3100, -999}} << int(State::Silent) << false;
        QTest::newRow("a quiet sound restarts the count")
            << Levels{{2000, -45}, {4900, -70}} << int(State::Listening) << false;
        QTest::newRow("sound after silence") << Levels{{3500, -70}, {3600, -40}} << int(State::Listening) << false;
        QTest::newRow("speech after silence") << Levels{{3500, -70}, {3600, -10}} << int(State::Heard) << true;
        QTest::newRow("silent to the end") << Levels{{5000, -70}, {10000, -999}} << int(State::Silent) << true;
        QTest::newRow("quiet to the end") << Levels{{8000, -40}, {10000, -999}} << int(State::TooQuiet) << true;
        QTest::newRow("nothing changes after the end")
            << Levels{{10000, -70}, {10050, -5}} << int(State::Silent) << true;
    }

    void microphoneCheckVerdict()
    {
        QFETCH(Levels, levels);
        QFETCH(int, state);
        QFETCH(bool, finished);
        MicrophoneCheckJudge judge;
        for (const auto &[ms, dbfs] : levels)
            judge.observe(ms, dbfs <= -999 ? std::nullopt : std::optional<double>(dbfs));
        QCOMPARE(int(judge.state()), state);
        QCOMPARE(judge.finished(), finished);
    }

    void peakLevel()
    {
        const qint16 silence[4] = {0, 0, 0, 0};
        QCOMPARE(peakDbfs(silence, 4), -100.0);
        const qint16 full[3] = {0, -32768, 100};
        QCOMPARE(peakDbfs(full, 3), 0.0);
        const qint16 tenth[2] = {3277, -12};
        QVERIFY(std::abs(peakDbfs(tenth, 2) - (-20.0)) < 0.01);
    }
};

QTEST_GUILESS_MAIN(DeviceIdentityTest)
#include "tst_device_identity.moc"
