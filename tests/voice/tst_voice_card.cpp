// The voice card on the real QML: labels and enabled states follow the voice state.

#include "support/page_state_access.h"
#include "support/page_fixture.h"
#include "support/voice/scripted_voice.h"
#include "support/qml_window.h"

#include <QCoro/QCoroTask>
#include <QQuickItem>
#include <QTest>


using namespace twc;
using namespace twc::test;
using Phase = twc::voicechat::VoicePhase;

Q_DECLARE_METATYPE(Phase)

class VoiceCardTest : public QObject {
    Q_OBJECT

    std::unique_ptr<HttpsTestServer> m_backend;

private Q_SLOTS:
    void initTestCase() { m_backend = std::make_unique<HttpsTestServer>(); }

    void controlsFollowTheVoiceState_data()
    {
        QTest::addColumn<bool>("room"); // a room client is held
        QTest::addColumn<Phase>("phase");
        QTest::addColumn<bool>("microphone");
        QTest::addColumn<bool>("withdrawn"); // the organisers withdrew the right to speak
        QTest::addColumn<QString>("joinText");
        QTest::addColumn<bool>("joinEnabled");
        QTest::addColumn<QString>("micText");
        QTest::addColumn<bool>("micEnabled");
        QTest::addColumn<bool>("roomControls"); // leave and volume
        QTest::newRow("idle") << false << Phase::Idle << true << false << "Rejoindre la voix" << true << "Micro actif" << false << false;
        QTest::newRow("waiting for audio") << false << Phase::WaitingForAudio << true << false << "Rejoindre la voix" << true << "Micro actif" << false << false;
        QTest::newRow("requesting") << false << Phase::Joining << true << false << "Connexion..." << false << "Micro actif" << false << false;
        QTest::newRow("joining") << true << Phase::Joining << true << false << "Connexion..." << false << "Micro actif" << false << true;
        QTest::newRow("connected, muted") << true << Phase::Joined << false << false << "Rejoindre la voix" << false << "Muet" << true << true;
        QTest::newRow("connected, speech withdrawn") << true << Phase::Joined << true << true << "Rejoindre la voix" << false << "Muet" << false << true;
        QTest::newRow("reconnecting") << true << Phase::Reconnecting << true << false << "Rejoindre la voix" << false << "Micro actif" << true << true;
        QTest::newRow("left over") << true << Phase::Idle << true << false << "Rejoindre la voix" << true << "Micro actif" << false << true;
    }

    void controlsFollowTheVoiceState()
    {
        QFETCH(bool, room);
        QFETCH(Phase, phase);
        QFETCH(bool, microphone);
        QFETCH(bool, withdrawn);
        QFETCH(QString, joinText);
        QFETCH(bool, joinEnabled);
        QFETCH(QString, micText);
        QFETCH(bool, micEnabled);
        QFETCH(bool, roomControls);
        PageFixture page(m_backend->baseUrl(), std::make_shared<ScriptedVoice>());
        QmlWindow w(page.state.get());
        PageStateTestAccess::setVoice(*page.state, room, phase, microphone);
        PageStateTestAccess::setSpeechWithdrawn(*page.state, withdrawn);
        w.settle();
        QQuickItem *join = w.item(QStringLiteral("joinButton"));
        QCOMPARE(join->property("text").toString(), joinText);
        QCOMPARE(join->isEnabled(), joinEnabled);
        QQuickItem *mic = w.item(QStringLiteral("microphoneButton"));
        QCOMPARE(mic->property("text").toString(), micText);
        QCOMPARE(mic->isEnabled(), micEnabled);
        QQuickItem *leave = w.item(QStringLiteral("leaveButton"));
        QCOMPARE(leave->isEnabled(), roomControls);
        QVERIFY2(!(join->isEnabled() && mic->isEnabled() && leave->isEnabled()), "join, microphone and leave all enabled");
        QCOMPARE(w.item(QStringLiteral("volumeSlider"))->isEnabled(), roomControls);
        QCOMPARE(w.item(QStringLiteral("refreshButton"))->isEnabled(), true);
        QCOMPARE(w.item(QStringLiteral("autoVoiceSwitch"))->isEnabled(), true);
    }

    void sliderHasTwentyOneStopsAndShowsPercent_data()
    {
        QTest::addColumn<double>("moved");
        QTest::addColumn<int>("percent");
        QTest::newRow("middle") << 0.5 << 50;
        QTest::newRow("between two stops snaps") << 0.52 << 50;
        QTest::newRow("just past half a step") << 0.53 << 55;
        QTest::newRow("bottom") << 0.0 << 0;
        QTest::newRow("one step below the top") << 0.95 << 95;
    }

    void sliderHasTwentyOneStopsAndShowsPercent()
    {
        QFETCH(double, moved);
        QFETCH(int, percent);
        PageFixture page(m_backend->baseUrl(), std::make_shared<ScriptedVoice>());
        QmlWindow w(page.state.get(), QSize(1000, 2000)); // the whole page in view
        PageStateTestAccess::setVoice(*page.state, true, Phase::Joined, true);
        w.settle();
        QQuickItem *slider = w.item(QStringLiteral("volumeSlider"));
        // Drive it as the user does: a click at that point of the track.
        const qreal left = slider->property("leftPadding").toReal();
        const qreal track = slider->property("availableWidth").toReal();
        const QPoint at = slider->mapToScene(QPointF(left + moved * track, slider->height() / 2)).toPoint();
        QTest::mouseClick(w.window(), Qt::LeftButton, {}, at);
        w.settle();
        const qreal snapped = slider->property("value").toReal();
        QCOMPARE(qRound(snapped * 100), percent);
        QCOMPARE(page.state->roomPanel()->volumePercent(), percent);
        QCOMPARE(w.item(QStringLiteral("volumeText"))->property("text").toString(),
                 QStringLiteral("Volume sortie : %1 %").arg(percent));
        QCOMPARE(page.state->voice()->voiceStatus(), QStringLiteral("Volume réglé à %1 %.").arg(percent));
    }

    void deviceListsShowOnlyKnownSelections()
    {
        PageFixture page(m_backend->baseUrl(), std::make_shared<ScriptedVoice>());
        QmlWindow w(page.state.get(), QSize(1000, 1400));
        QQuickItem *inputs = w.item(QStringLiteral("inputList"));
        QQuickItem *outputs = w.item(QStringLiteral("outputList"));
        // Nothing listed: both lists disabled, no choice shown.
        QCOMPARE(inputs->isEnabled(), false);
        QCOMPARE(outputs->isEnabled(), false);

        const QList<AudioDevice> ins{{"m1", "Micro du casque avec un nom vraiment très très long qui déborde", "audioinput"},
                                     {"m2", " ", "audioinput"}};
        const QList<AudioDevice> outs{{"o1", "Haut-parleurs", "audiooutput"}, {"", "", "audiooutput"}};
        PageStateTestAccess::setDevices(*page.state, ins, outs, QStringLiteral("m2"), QStringLiteral("gone"));
        w.settle();
        QCOMPARE(inputs->isEnabled(), true);
        QQuickItem *inputCombo = w.item(QStringLiteral("inputList"))->findChild<QQuickItem *>(QStringLiteral("comboBox"));
        QQuickItem *outputCombo = w.item(QStringLiteral("outputList"))->findChild<QQuickItem *>(QStringLiteral("comboBox"));
        QVERIFY(inputCombo && outputCombo);
        QCOMPARE(inputs->property("selectedIndex").toInt(), 1);
        QCOMPARE(inputCombo->property("displayText").toString(), QStringLiteral("Micro 2 (m2)"));
        QCOMPARE(outputs->property("selectedIndex").toInt(), -1); // unknown id: no choice
        QCOMPARE(outputCombo->property("displayText").toString(), QString());
        const QVariantList entries = page.state->audioDevices()->outputDevicesForView();
        QCOMPARE(entries[1].toMap().value(QStringLiteral("text")).toString(), QStringLiteral("Sortie 2"));
        w.savePng(QStringLiteral("voice-card-devices"));
    }
};

QTEST_MAIN(VoiceCardTest)
#include "tst_voice_card.moc"
