// Handlers of the voice card's switch, device lists and slider.

#include "state/launcher_home_page_state.h"

#include "settings/local_settings.h"
#include "state/debug_console.h"
#include "state/failure.h"
#include "voice/microphone_check.h"

#include <QElapsedTimer>
#include <QTimer>


namespace twc {

QCoro::Task<> LauncherHomePageState::onAutoConnectVoiceChanged(bool value)
{
    m_autoConnectVoice = value;
    requestRepaint();
    startDetached(saveLocalConfig(), QStringLiteral("enregistrement (voix automatique)"));
    if (value) {
        if (!voiceConnected())
            startVoicePresencePolling();
        co_return;
    }
    // A joined room stays joined; only the automatic checks stop.
    stopPresenceTimer();
}

QCoro::Task<> LauncherHomePageState::onInputDeviceChosen(QString deviceId)
{
    m_selectedInputDeviceId = deviceId;
    m_deviceStatus.clear(); // the player has acted: an older device text no longer holds
    requestRepaint();
    co_await saveLocalConfig();
    co_await applySelectedAudioDevices();
}

QCoro::Task<> LauncherHomePageState::onOutputDeviceChosen(QString deviceId)
{
    m_selectedOutputDeviceId = deviceId;
    m_deviceStatus.clear(); // the player has acted: an older device text no longer holds
    requestRepaint();
    co_await saveLocalConfig();
    co_await applySelectedAudioDevices();
}

// One running check: the open device, the clock and the verdict so far.
struct LauncherHomePageState::MicrophoneCheckSession {
    std::unique_ptr<MicrophoneLevelMeter> meter;
    QElapsedTimer clock;
    QTimer ticker; // time passes even when the device sends nothing
    MicrophoneCheckJudge judge;
};

namespace {

QString checkText(MicrophoneCheckJudge::State state)
{
    switch (state) {
    case MicrophoneCheckJudge::State::Listening:
        return QStringLiteral("Écoute du micro : parlez...");
    case MicrophoneCheckJudge::State::Silent:
        return QStringLiteral("Aucun son capté");
    case MicrophoneCheckJudge::State::Heard:
        return QStringLiteral("Micro OK");
    case MicrophoneCheckJudge::State::TooQuiet:
        return QStringLiteral("Son trop faible : rapprochez-vous du micro.");
    }
    return {};
}

} // namespace

void LauncherHomePageState::pressMicrophoneCheck()
{
    startMicrophoneCheck();
}

void LauncherHomePageState::startMicrophoneCheck()
{
    // In voice the call itself uses the microphone; one check at a time.
    if (m_voiceRoom || m_microphoneCheck || !m_mounted)
        return;
    auto session = std::make_shared<MicrophoneCheckSession>();
    try {
        if (!m_deps.voice)
            throw Failure(QStringLiteral("moteur voix indisponible"));
        session->meter = m_deps.voice->openLevelMeter(m_selectedInputDeviceId.value_or(kSystemDefaultDeviceId));
        if (!session->meter)
            throw Failure(QStringLiteral("indisponible sur ce système"));
    } catch (...) {
        m_microphoneCheckStatus = QStringLiteral("Test du micro impossible : %1").arg(describeCurrentException());
        requestRepaint();
        return;
    }
    m_microphoneCheck = session;
    session->clock.start();
    const auto observe = [this, session = session.get()](std::optional<double> dbfs) {
        if (m_microphoneCheck.get() != session)
            return;
        if (m_voiceRoom)
            return finishMicrophoneCheck(QStringLiteral("Test du micro arrêté : la voix est connectée."));
        const MicrophoneCheckJudge::State state = session->judge.observe(session->clock.elapsed(), dbfs);
        if (dbfs)
            m_microphoneCheckLevel = levelBarPosition(*dbfs);
        if (session->judge.finished())
            return finishMicrophoneCheck(checkText(state));
        m_microphoneCheckStatus = checkText(state);
        requestRepaint();
    };
    QObject::connect(session->meter.get(), &MicrophoneLevelMeter::level, this, observe);
    QObject::connect(session->meter.get(), &MicrophoneLevelMeter::failed, this, [this, session = session.get()](const QString &why) {
        if (m_microphoneCheck.get() == session)
            finishMicrophoneCheck(QStringLiteral("Test du micro impossible : %1").arg(why));
    });
    session->ticker.setInterval(100);
    QObject::connect(&session->ticker, &QTimer::timeout, this, [observe] { observe(std::nullopt); });
    session->ticker.start();
    m_microphoneCheckLevel = 0.0;
    m_microphoneCheckStatus = checkText(MicrophoneCheckJudge::State::Listening);
    requestRepaint();
}

void LauncherHomePageState::finishMicrophoneCheck(const QString &text)
{
    std::shared_ptr<MicrophoneCheckSession> session = std::move(m_microphoneCheck);
    m_microphoneCheck.reset();
    if (session) {
        session->ticker.stop();
        session->meter->close();
        // Deleted later: this may run inside one of the session's own signals.
        QTimer::singleShot(0, [session] {});
    }
    m_microphoneCheckStatus = text;
    m_microphoneCheckLevel = 0.0;
    requestRepaint();
}

} // namespace twc
