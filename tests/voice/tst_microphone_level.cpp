// The player's microphone level in a call, against the real pieces: PulseAudio microphones
// fed with tones, the LiveKit engine in a room of a livekit-server, and the real QML panel.
// The recording streams are seen from outside, as `pactl list source-outputs` shows them:
// in a call the meter reads the call's own recording and opens none of its own.

#include "support/qml_window.h"
#include "support/page_state_access.h"
#include "support/voice/live_voice.h"
#include "voice/microphone_check.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

using namespace twc;
using namespace twc::test;
using namespace twc::test::voice;

namespace {
constexpr int kTimeout = 15000;
const QString kMicA = QString::fromLatin1(PulseAudioDaemon::kMicA);
const QString kMicB = QString::fromLatin1(PulseAudioDaemon::kMicB);
const QString kFeedA = QString::fromLatin1(PulseAudioDaemon::kFeedA);
const QString kFeedB = QString::fromLatin1(PulseAudioDaemon::kFeedB);

double peak(const LauncherHomePageState &s)
{
    return s.audioDevices()->microphonePeakDbfs().value_or(-100.0);
}

} // namespace

class MicrophoneLevelTest : public QObject {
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

    // This process's recording streams opened by a level meter (the call's have another name).
    int meterStreams() const
    {
        const QString pid = QStringLiteral("application.process.id = \"%1\"").arg(QCoreApplication::applicationPid());
        int count = 0;
        for (const QString &block : m_live.pulse.pactl({QStringLiteral("list"), QStringLiteral("source-outputs")})
                                        .split(QStringLiteral("Source Output #"))) {
            if (block.contains(pid) && block.contains(QStringLiteral("media.name = \"Test du micro\"")))
                ++count;
        }
        return count;
    }

    // The page in a call with its microphone published, as joining leaves it.
    void call(LauncherHomePageState &s)
    {
        const QString room = QStringLiteral("niveau-%1").arg(++m_rooms);
        PageStateTestAccess::joinWith(s, m_live.joinedClient(room, QStringLiteral("alice")), room);
        QCoro::waitFor(s.audioDevices()->applySelectedAudioDevices());
    }

    void setDefaultSource(const QString &name) { m_live.pulse.pactl({QStringLiteral("set-default-source"), name}); }

private Q_SLOTS:
    void initTestCase()
    {
        if (const QString missing = m_live.start(); !missing.isEmpty())
            QFAIL(qPrintable(missing));
        initQmlOnce();
    }

    void cleanup()
    {
        m_live.pulse.stopTone(kFeedA);
        m_live.pulse.stopTone(kFeedB);
        setDefaultSource(kMicA);
    }

    void cleanupTestCase()
    {
        m_live.stop();
    }

    // Shown while the call records the microphone, closed when it is muted or the call is
    // left, moved when another input is chosen; never a repaint of the page per level.
    void levelFollowsTheMicrophoneInACall()
    {
        m_live.pulse.playTone(kFeedA, 440);
        auto fixture = page();
        LauncherHomePageState &s = *fixture->state;
        QCoro::waitFor(s.audioDevices()->onInputDeviceChosen(kMicA));
        QmlWindow w(&s, QSize(1000, 2000));
        QTest::qWait(300);
        QVERIFY(!s.audioDevices()->microphoneLevelShown());
        QCOMPARE(recordingStreams(), 0); // at rest nothing records

        call(s);
        QTRY_VERIFY_WITH_TIMEOUT(s.audioDevices()->microphoneLevelShown(), kTimeout);
        QTRY_VERIFY_WITH_TIMEOUT(peak(s) > -20.0, kTimeout);
        QVERIFY(s.audioDevices()->microphoneLevel() > levelBarPosition(-20.0));
        QCOMPARE(meterStreams(), 0);
        QCOMPARE(recordingStreams(), 1);

        // The bar in the player's row: named, valued, out of the tab order.
        w.settle();
        QQuickItem *me = findItem(w.item(QStringLiteral("participantPanel")), QStringLiteral("participant_alice"));
        QVERIFY(me);
        QQuickItem *bar = findItem(me, QStringLiteral("microphoneLevel"));
        QVERIFY(bar && bar->isVisible());
        QVERIFY(bar->property("value").toDouble() > levelBarPosition(-20.0));
        QVERIFY(!bar->activeFocusOnTab());
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(bar);
        QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Niveau du micro"));
        QCOMPARE(accessible->role(), QAccessible::ProgressBar);
        const QString said = accessible->text(QAccessible::Description);
        QVERIFY2(said.endsWith(QStringLiteral(" %")) && said.chopped(2).toInt() >= 70, qPrintable(said));
        w.savePng(QStringLiteral("microphone_level"));

        QSignalSpy levels(s.audioDevices(), &AudioDevices::microphoneLevelChanged);
        QSignalSpy repaints(&s, &LauncherHomePageState::changed);
        QSignalSpy voiceRepaints(s.voice(), &VoiceSession::changed);
        QSignalSpy deviceRepaints(s.audioDevices(), &AudioDevices::changed);
        QTest::qWait(1000);
        qInfo("in one second: %lld levels, %lld repaints of the page, %lld of the voice session, %lld of the devices",
              qlonglong(levels.size()), qlonglong(repaints.size()), qlonglong(voiceRepaints.size()),
              qlonglong(deviceRepaints.size()));
        QVERIFY(levels.size() >= 10);
        QVERIFY(repaints.size() * 4 < levels.size());
        QVERIFY(voiceRepaints.size() * 4 < levels.size());
        QVERIFY(deviceRepaints.size() * 4 < levels.size());

        // Muted: the meter closes with the call's own recording.
        QCoro::waitFor(s.voice()->toggleMicrophone());
        QTRY_VERIFY(!s.audioDevices()->microphoneLevelShown());
        QVERIFY(!s.audioDevices()->microphonePeakDbfs());
        QCOMPARE(s.audioDevices()->microphoneLevel(), 0.0);
        QTRY_COMPARE_WITH_TIMEOUT(recordingStreams(), 0, kTimeout);
        w.settle();
        QVERIFY(!bar->isVisible());
        QCoro::waitFor(s.voice()->toggleMicrophone());
        QTRY_VERIFY_WITH_TIMEOUT(peak(s) > -20.0, kTimeout);

        // The tone moves to microphone B: A's level falls, and rises again once B is chosen.
        m_live.pulse.stopTone(kFeedA);
        m_live.pulse.playTone(kFeedB, 660);
        QTRY_VERIFY_WITH_TIMEOUT(peak(s) < -50.0, kTimeout);
        QTest::qWait(500);
        QVERIFY(peak(s) < -50.0);
        QCoro::waitFor(s.audioDevices()->onInputDeviceChosen(kMicB));
        QTRY_VERIFY_WITH_TIMEOUT(peak(s) > -20.0, kTimeout);
        QCOMPARE(meterStreams(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(recordingStreams(), 1, kTimeout);

        // Left: nothing of the launcher records.
        QCoro::waitFor(s.voice()->disconnectVoice());
        QTRY_VERIFY(!s.audioDevices()->microphoneLevelShown());
        QTRY_COMPARE_WITH_TIMEOUT(recordingStreams(), 0, kTimeout);
    }

    // With the system default chosen, the meter follows the system when its default changes.
    void levelFollowsTheSystemDefault()
    {
        setDefaultSource(kMicA);
        m_live.pulse.playTone(kFeedB, 660);
        auto fixture = page();
        LauncherHomePageState &s = *fixture->state;
        QCOMPARE(s.audioDevices()->selectedInputDeviceId(), std::optional<QString>(kSystemDefaultDeviceId));
        call(s);
        QTRY_VERIFY_WITH_TIMEOUT(s.audioDevices()->microphonePeakDbfs().has_value(), kTimeout);
        QTest::qWait(500);
        QVERIFY(peak(s) < -50.0);
        setDefaultSource(kMicB);
        QTRY_VERIFY_WITH_TIMEOUT(peak(s) > -20.0, kTimeout);
        QCOMPARE(meterStreams(), 0);
        QCOMPARE(recordingStreams(), 1);
        QCoro::waitFor(s.voice()->disconnectVoice());
        QTRY_VERIFY(!s.audioDevices()->microphoneLevelShown());
        QTRY_COMPARE_WITH_TIMEOUT(recordingStreams(), 0, kTimeout);
    }

    // The room lost (the media server gone): the meter closes with it.
    void lostRoomClosesTheMeter()
    {
        m_live.pulse.playTone(kFeedA, 440);
        auto fixture = page();
        LauncherHomePageState &s = *fixture->state;
        call(s);
        QTRY_VERIFY_WITH_TIMEOUT(peak(s) > -20.0, kTimeout);
        m_live.server.stop();
        QTRY_VERIFY_WITH_TIMEOUT(!s.voice()->voiceRoomPresent(), 60000);
        QCOMPARE(s.voice()->voiceStatus(), QStringLiteral("Connexion voix perdue."));
        // The meter follows the page at its next repaint, queued with the loss.
        QTRY_VERIFY_WITH_TIMEOUT(!s.audioDevices()->microphoneLevelShown(), 1000);
        QTRY_COMPARE_WITH_TIMEOUT(recordingStreams(), 0, kTimeout);
        m_live.server.start();
    }
};

QTEST_MAIN(MicrophoneLevelTest)
#include "tst_microphone_level.moc"
