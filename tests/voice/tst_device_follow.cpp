// Devices that follow the system, against the real pieces: PulseAudio devices loaded and
// unloaded as a headset is plugged and pulled, the LiveKit engine on a livekit-server,
// and a bot on the official SDK that hears the launcher and that the launcher hears.

#include "support/page_state_access.h"
#include "support/voice/live_voice.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

using namespace twc;
using namespace twc::test;
using namespace twc::test::voice;

namespace {
constexpr int kTimeout = 15000;
// Within 2 s of the system's change, as users expect of a headset.
constexpr int kFollow = 2000;

bool near(double frequency, double expected)
{
    return std::abs(frequency - expected) <= 15;
}

bool listed(const QList<AudioDevice> &devices, const QString &id)
{
    return AudioDevices::findDeviceById(devices, id).has_value();
}

// A headset: an output, and a microphone fed by whatever is played into its feed sink.
struct Headset {
    const PulseAudioDaemon &pulse;
    QString sinkModule, feedModule, micModule;

    static constexpr const char *kOut = "twc_hot_out";
    static constexpr const char *kFeed = "twc_hot_feed";
    static constexpr const char *kMic = "twc_hot_mic";

    QString load(const QString &args) const
    {
        return pulse.pactl(QStringList{QStringLiteral("load-module")} + args.split(QLatin1Char(' '))).trimmed();
    }
    void plugOutput()
    {
        sinkModule = load(QStringLiteral("module-null-sink sink_name=twc_hot_out sink_properties=device.description=Casque"));
    }
    void plugFeed()
    {
        feedModule = load(QStringLiteral("module-null-sink sink_name=twc_hot_feed sink_properties=device.description=Alim"));
    }
    void plugMicrophone()
    {
        micModule = load(QStringLiteral("module-remap-source master=twc_hot_feed.monitor source_name=twc_hot_mic "
                                        "source_properties=device.description=MicroCasque"));
    }
    void unplug(QString &module) const
    {
        if (!module.isEmpty())
            pulse.pactl({QStringLiteral("unload-module"), module});
        module.clear();
    }
    ~Headset()
    {
        unplug(micModule);
        unplug(feedModule);
        unplug(sinkModule);
    }
};

} // namespace

class DeviceFollowTest : public QObject {
    Q_OBJECT

    LiveVoice m_live;
    int m_rooms = 0;

    std::unique_ptr<PageFixture> page()
    {
        std::unique_ptr<PageFixture> fixture = m_live.page();
        QCoro::waitFor(fixture->state->audioDevices()->loadAudioDevices());
        return fixture;
    }

    int recordingStreams() const { return m_live.pulse.recordingStreamsOf(QCoreApplication::applicationPid()); }

    void setDefault(const char *what, const QString &name)
    {
        m_live.pulse.pactl({QString::fromLatin1(what), name});
    }

    // The page in a call with a bot that publishes a tone and listens.
    std::unique_ptr<BotParticipant> call(LauncherHomePageState &s, double botTone)
    {
        const QString room = QStringLiteral("appareils-%1").arg(++m_rooms);
        std::unique_ptr<BotParticipant> bot = m_live.botIn(room, QStringLiteral("bot"));
        bot->publishTone(botTone);
        PageStateTestAccess::joinWith(s, m_live.joinedClient(room, QStringLiteral("alice")), room);
        QCoro::waitFor(s.audioDevices()->applySelectedAudioDevices());
        return bot;
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (const QString missing = m_live.start(); !missing.isEmpty())
            QFAIL(qPrintable(missing));
        m_live.pulse.playTone(QString::fromLatin1(PulseAudioDaemon::kFeedA), 440);
    }

    void cleanup()
    {
        m_live.pulse.stopTone(QString::fromLatin1(PulseAudioDaemon::kFeedB));
        m_live.pulse.stopTone(QLatin1String(Headset::kFeed));
        setDefault("set-default-source", QString::fromLatin1(PulseAudioDaemon::kMicA));
        setDefault("set-default-sink", QString::fromLatin1(PulseAudioDaemon::kOutA));
    }

    void cleanupTestCase()
    {
        m_live.stop();
    }

    void listsLeadWithTheSystemDefaultAndFollowPlugging()
    {
        auto fixture = page();
        LauncherHomePageState &s = *fixture->state;
        QCOMPARE(s.audioDevices()->inputDevices().first().label, QStringLiteral("Par défaut du système"));
        QCOMPARE(s.audioDevices()->outputDevices().first().label, QStringLiteral("Par défaut du système"));
        QCOMPARE(s.audioDevices()->selectedInputDeviceId(), std::optional<QString>(kSystemDefaultDeviceId));
        QCOMPARE(s.audioDevices()->selectedOutputDeviceId(), std::optional<QString>(kSystemDefaultDeviceId));

        Headset headset{m_live.pulse};
        QElapsedTimer clock;
        clock.start();
        headset.plugOutput();
        headset.plugFeed();
        headset.plugMicrophone();
        QTRY_VERIFY_WITH_TIMEOUT(listed(s.audioDevices()->inputDevices(), QLatin1String(Headset::kMic))
                                     && listed(s.audioDevices()->outputDevices(), QLatin1String(Headset::kOut)),
                                 kFollow);
        qInfo("plugged: both lists showed the headset after %lld ms", clock.elapsed());
        QVERIFY(s.statusMessage().startsWith(QStringLiteral("Périphériques audio détectés : ")));
        QCOMPARE(s.audioDevices()->inputDevices().first().deviceId, kSystemDefaultDeviceId);

        clock.restart();
        headset.unplug(headset.micModule);
        headset.unplug(headset.sinkModule);
        QTRY_VERIFY_WITH_TIMEOUT(!listed(s.audioDevices()->inputDevices(), QLatin1String(Headset::kMic))
                                     && !listed(s.audioDevices()->outputDevices(), QLatin1String(Headset::kOut)),
                                 kFollow);
        qInfo("unplugged: both lists lost the headset after %lld ms", clock.elapsed());
    }

    // Outside a call an unplugged choice is kept for when the device returns.
    void unpluggedChoiceIsKept()
    {
        auto fixture = page();
        LauncherHomePageState &s = *fixture->state;
        Headset headset{m_live.pulse};
        headset.plugFeed();
        headset.plugMicrophone();
        QTRY_VERIFY_WITH_TIMEOUT(listed(s.audioDevices()->inputDevices(), QLatin1String(Headset::kMic)), kFollow);
        QCoro::waitFor(s.audioDevices()->onInputDeviceChosen(QLatin1String(Headset::kMic)));
        headset.unplug(headset.micModule);
        QTRY_VERIFY_WITH_TIMEOUT(!listed(s.audioDevices()->inputDevices(), QLatin1String(Headset::kMic)), kFollow);
        QCOMPARE(s.audioDevices()->selectedInputDeviceId(), std::optional<QString>(QLatin1String(Headset::kMic)));
        // The field shows the device in use; the list still names the choice, marked absent.
        QCOMPARE(s.audioDevices()->selectedInputIndex(), 0);
        QCOMPARE(s.audioDevices()->inputDevicesForView().first().toMap().value("text").toString(), AudioDevices::systemDefaultLabel());
        const QVariantMap absent = s.audioDevices()->inputDevicesForView().last().toMap();
        QCOMPARE(absent.value("deviceId").toString(), QLatin1String(Headset::kMic));
        QCOMPARE(absent.value("text").toString(), QStringLiteral("MicroCasque (débranché)"));
        QVERIFY(absent.value("absent").toBool());
        QCoro::waitFor(s.audioDevices()->loadAudioDevices()); // the refresh button too
        QCOMPARE(s.audioDevices()->selectedInputDeviceId(), std::optional<QString>(QLatin1String(Headset::kMic)));
        QVERIFY(fixture->settingsContent().contains(Headset::kMic));
    }

    void chosenMicrophoneLeavesAndComesBack()
    {
        auto fixture = page();
        LauncherHomePageState &s = *fixture->state;
        Headset headset{m_live.pulse};
        headset.plugFeed();
        headset.plugMicrophone();
        m_live.pulse.playTone(QLatin1String(Headset::kFeed), 550);
        QTRY_VERIFY_WITH_TIMEOUT(listed(s.audioDevices()->inputDevices(), QLatin1String(Headset::kMic)), kFollow);
        QCoro::waitFor(s.audioDevices()->onInputDeviceChosen(QLatin1String(Headset::kMic)));
        auto bot = call(s, 880);
        TWC_VERIFY_HEARD(*bot, QStringLiteral("alice"), 550, kTimeout, 0.5);

        QElapsedTimer clock;
        clock.start();
        headset.unplug(headset.micModule);
        QTRY_COMPARE_WITH_TIMEOUT(s.audioDevices()->deviceStatus(), QStringLiteral("Micro débranché : micro par défaut utilisé."), kFollow);
        // The default microphone (fed 440 Hz) carries the call now.
        TWC_VERIFY_HEARD(*bot, QStringLiteral("alice"), 440, kFollow + 1000, 0.5);
        qInfo("microphone unplugged: the bot heard the default microphone after %lld ms", clock.elapsed());
        QCOMPARE(s.audioDevices()->selectedInputDeviceId(), std::optional<QString>(QLatin1String(Headset::kMic)));

        clock.restart();
        headset.plugMicrophone();
        QTRY_COMPARE_WITH_TIMEOUT(s.audioDevices()->deviceStatus(), QStringLiteral("Micro MicroCasque rebranché."), kFollow);
        TWC_VERIFY_HEARD(*bot, QStringLiteral("alice"), 550, kFollow + 1000, 0.5);
        qInfo("microphone back: the bot heard it again after %lld ms", clock.elapsed());
        m_live.pulse.stopTone(QLatin1String(Headset::kFeed));
    }

    void chosenOutputLeavesAndComesBack()
    {
        auto fixture = page();
        LauncherHomePageState &s = *fixture->state;
        Headset headset{m_live.pulse};
        headset.plugOutput();
        QTRY_VERIFY_WITH_TIMEOUT(listed(s.audioDevices()->outputDevices(), QLatin1String(Headset::kOut)), kFollow);
        auto bot = call(s, 880);
        const QString outA = QString::fromLatin1(PulseAudioDaemon::kOutA);
        const QString hot = QLatin1String(Headset::kOut);
        QTRY_VERIFY_WITH_TIMEOUT(near(m_live.pulse.listen(outA, 0.3).first, 880), kTimeout);

        // Chosen during the call: the sound moves (the engine-level test measures the gap).
        QElapsedTimer clock;
        clock.start();
        QCoro::waitFor(s.audioDevices()->onOutputDeviceChosen(hot));
        QTRY_VERIFY_WITH_TIMEOUT(near(m_live.pulse.listen(hot, 0.2).first, 880), 1000);
        qInfo("output chosen during the call: heard on it %lld ms after the choice", clock.elapsed());
        QCOMPARE(s.statusMessage(), QStringLiteral("Audio appliqué : entrée=Par défaut du système, sortie=Casque."));

        clock.restart();
        headset.unplug(headset.sinkModule);
        QTRY_VERIFY_WITH_TIMEOUT(near(m_live.pulse.listen(outA, 0.2).first, 880), kFollow);
        qInfo("output unplugged: heard on the default output %lld ms later", clock.elapsed());
        QTRY_COMPARE_WITH_TIMEOUT(s.audioDevices()->deviceStatus(), QStringLiteral("Sortie débranchée : sortie par défaut utilisée."), kFollow);
        QCOMPARE(s.audioDevices()->selectedOutputDeviceId(), std::optional<QString>(hot));

        clock.restart();
        headset.plugOutput();
        QTRY_COMPARE_WITH_TIMEOUT(s.audioDevices()->deviceStatus(), QStringLiteral("Sortie Casque rebranchée."), kFollow);
        QTRY_VERIFY_WITH_TIMEOUT(near(m_live.pulse.listen(hot, 0.3).first, 880), kFollow);
        qInfo("output back: the tone was on it after %lld ms", clock.elapsed());
        QCOMPARE(m_live.pulse.listen(outA, 0.3).first, 0.0);
    }

    void systemDefaultIsFollowedOnlyWhenChosen()
    {
        auto fixture = page();
        LauncherHomePageState &s = *fixture->state;
        m_live.pulse.playTone(QString::fromLatin1(PulseAudioDaemon::kFeedB), 660);
        auto bot = call(s, 880);
        const QString outA = QString::fromLatin1(PulseAudioDaemon::kOutA);
        const QString outB = QString::fromLatin1(PulseAudioDaemon::kOutB);
        TWC_VERIFY_HEARD(*bot, QStringLiteral("alice"), 440, kTimeout, 0.5);
        QTRY_VERIFY_WITH_TIMEOUT(near(m_live.pulse.listen(outA, 0.3).first, 880), kTimeout);

        // "Par défaut du système": the call follows the desktop's switch.
        const qint64 output = m_live.pulse.toneDelayMs(outB, 880, [&] {
            setDefault("set-default-sink", outB);
        }, kFollow);
        qInfo("default output switched: the tone followed after %lld ms", output);
        QVERIFY(output >= 0);
        QElapsedTimer clock;
        clock.start();
        setDefault("set-default-source", QString::fromLatin1(PulseAudioDaemon::kMicB));
        TWC_VERIFY_HEARD(*bot, QStringLiteral("alice"), 660, kFollow + 1000, 0.5);
        qInfo("default microphone switched: the bot heard it after %lld ms", clock.elapsed());

        // An explicit choice stays where it is.
        QCoro::waitFor(s.audioDevices()->onInputDeviceChosen(QString::fromLatin1(PulseAudioDaemon::kMicB)));
        QCoro::waitFor(s.audioDevices()->onOutputDeviceChosen(outB));
        setDefault("set-default-source", QString::fromLatin1(PulseAudioDaemon::kMicA));
        setDefault("set-default-sink", outA);
        QTest::qWait(kFollow);
        QVERIFY(near(bot->heard(QStringLiteral("alice"), 0.5).first, 660));
        QVERIFY(near(m_live.pulse.listen(outB, 0.3).first, 880));
        QCOMPARE(m_live.pulse.listen(outA, 0.3).first, 0.0);
        m_live.pulse.stopTone(QString::fromLatin1(PulseAudioDaemon::kFeedB));
    }

    void microphoneCheck_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("verdict");
        QTest::newRow("fed a tone") << QString::fromLatin1(PulseAudioDaemon::kMicA) << QStringLiteral("Micro OK");
        QTest::newRow("silent") << QString::fromLatin1(PulseAudioDaemon::kMicB) << QStringLiteral("Aucun son capté");
    }

    void microphoneCheck()
    {
        QFETCH(QString, input);
        QFETCH(QString, verdict);
        auto fixture = page();
        LauncherHomePageState &s = *fixture->state;
        QCoro::waitFor(s.audioDevices()->onInputDeviceChosen(input));
        QCOMPARE(recordingStreams(), 0);
        s.audioDevices()->pressMicrophoneCheck();
        QVERIFY(s.audioDevices()->microphoneCheckRunning());
        QTRY_COMPARE_WITH_TIMEOUT(s.audioDevices()->microphoneCheckStatus(), verdict, 5000);
        // Micro OK ends the check at once; a silent one ends at its 10 s limit.
        QTRY_VERIFY_WITH_TIMEOUT(!s.audioDevices()->microphoneCheckRunning(), 10000);
        QCOMPARE(s.audioDevices()->microphoneCheckStatus(), verdict);
        QTRY_COMPARE_WITH_TIMEOUT(recordingStreams(), 0, 2000);
    }

    void microphoneCheckIsOffInVoice()
    {
        auto fixture = page();
        LauncherHomePageState &s = *fixture->state;
        auto bot = call(s, 880);
        s.audioDevices()->pressMicrophoneCheck();
        QVERIFY(!s.audioDevices()->microphoneCheckRunning());
        QTRY_VERIFY_WITH_TIMEOUT(bot->sees(QStringLiteral("alice")), kTimeout);
        // Nothing of the check was published: the call's microphone is the only track.
        QCOMPARE(bot->tracksOf(QStringLiteral("alice")).size(), 1);
    }
};

QTEST_GUILESS_MAIN(DeviceFollowTest)
#include "tst_device_follow.moc"
