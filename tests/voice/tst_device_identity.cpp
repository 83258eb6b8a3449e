// The devices offered, by the system's own names, and the microphone check's verdicts.

#include "voice/device_identity.h"
#include "voice/level_meter.h"
#include "voice/microphone_check.h"

#include <QTest>

using namespace twc;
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

} // namespace

class DeviceIdentityTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void listsTheSystemsDevices_data()
    {
        QTest::addColumn<QString>("defaultOutput");
        QTest::addColumn<bool>("input");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QStringList>("labels");
        QTest::newRow("outputs, the default first")
            << "out_a" << false << QStringList{"default", "out_a", "out_b"}
            << QStringList{"default: Haut-parleurs internes", "Haut-parleurs internes", "Casque USB"};
        QTest::newRow("the default follows the system")
            << "out_b" << false << QStringList{"default", "out_a", "out_b"}
            << QStringList{"default: Casque USB", "Haut-parleurs internes", "Casque USB"};
        QTest::newRow("microphones only") << "out_a" << true << QStringList{"default", "mic_a", "mic_b"}
                                           << QStringList{"default: Micro interne", "Micro interne", "Micro du casque"};
        // A default the system names but does not list (it is going away): no entry for it.
        QTest::newRow("default not listed") << "out_gone" << false << QStringList{"out_a", "out_b"}
                                            << QStringList{"Haut-parleurs internes", "Casque USB"};
    }

    void listsTheSystemsDevices()
    {
        QFETCH(QString, defaultOutput);
        QFETCH(bool, input);
        QFETCH(QStringList, ids);
        QFETCH(QStringList, labels);
        QStringList gotIds, gotLabels;
        for (const IdentifiedDevice &d : listSystemDevices(twoOfEach(defaultOutput), input)) {
            gotIds << d.id;
            gotLabels << d.label;
        }
        QCOMPARE(gotIds, ids);
        QCOMPARE(gotLabels, labels);
    }

    void twinsKeepTheirOwnNames()
    {
        SystemAudioSnapshot system;
        system.devices = {{"usb_1", "Casque", true}, {"usb_2", "Casque", true}};
        const auto devices = listSystemDevices(system, true);
        QCOMPARE(devices, (QList<IdentifiedDevice>{{"usb_1", "Casque"}, {"usb_2", "Casque"}}));
    }

    void outputNames()
    {
        const SystemAudioSnapshot system = twoOfEach(QStringLiteral("out_b"));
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
