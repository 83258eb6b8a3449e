// The microphone's two meters: the check before a call, and the player's level in a call.

#include "voice/devices/audio_devices.h"

#include "state/debug_console.h"
#include "state/failure.h"
#include "voice/microphone_check.h"

#include <QElapsedTimer>
#include <QTimer>

namespace twc {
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

// One running check: the open device, the clock and the verdict so far.
struct AudioDevices::MicrophoneCheckSession {
    std::unique_ptr<MicrophoneLevelMeter> meter;
    QElapsedTimer clock;
    QTimer ticker; // time passes even when the device sends nothing
    MicrophoneCheckJudge judge;
};

void AudioDevices::startMicrophoneCheck()
{
    // In voice the call itself uses the microphone; one check at a time.
    if (m_call.callClient() || m_microphoneCheck || !m_mounted)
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
        if (m_call.callClient())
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

void AudioDevices::finishMicrophoneCheck(const QString &text)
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

// The player's microphone level in a call.

double AudioDevices::microphoneLevel() const
{
    return m_callMeterPeak ? levelBarPosition(*m_callMeterPeak) : 0.0;
}

std::optional<QString> AudioDevices::callMeterInput() const
{
    const std::shared_ptr<VoiceRoomClient> client = m_call.callClient();
    if (!m_mounted || !client || !m_call.speakingInCall())
        return std::nullopt;
    // The room's word that the microphone is published and open: one that failed to
    // publish is heard by nobody, and a moving level would say otherwise.
    const QList<VoiceParticipant> people = client->participants();
    if (people.isEmpty() || !people.front().local || people.front().muted)
        return std::nullopt;
    // What the call records: the chosen input while it is there, else the system default.
    if (findDeviceById(m_inputDevices, m_selectedInputDeviceId))
        return m_selectedInputDeviceId;
    return kSystemDefaultDeviceId;
}

void AudioDevices::followCallMeter()
{
    const std::optional<QString> input = callMeterInput();
    if (!input) {
        m_callMeterFailure.reset(); // wanted again later, it is tried again
        closeCallMeter();
        return;
    }
    // The system default is another device once the system names another.
    const QString key = *input + QLatin1Char('\n') + (*input == kSystemDefaultDeviceId ? m_inputDefaultLabel : QString());
    if (m_callMeter && key == m_callMeterKey)
        return;
    if (m_callMeterFailure && m_callMeterFailure->first == key && m_callMeterFailure->second == m_inputDevices)
        return;
    closeCallMeter();
    try {
        // The call's own recording where the platform gives it: the microphone opens once,
        // and the level is that of what is sent.
        if (m_deps.voice) {
            m_callMeter = m_deps.voice->openCallLevelMeter();
            if (!m_callMeter)
                m_callMeter = m_deps.voice->openLevelMeter(*input);
        }
        if (!m_callMeter)
            throw Failure(QStringLiteral("indisponible sur ce système"));
    } catch (...) {
        debug::line(lcVoice(), QStringLiteral("Niveau du micro indisponible : %1").arg(describeCurrentException()));
        m_callMeterFailure = std::make_pair(key, m_inputDevices);
        return;
    }
    m_callMeterFailure.reset();
    m_callMeterKey = key;
    const MicrophoneLevelMeter *opened = m_callMeter.get();
    QObject::connect(opened, &MicrophoneLevelMeter::level, this, [this, opened](double dbfs) {
        // A level already on its way when the meter closed is not the open meter's.
        if (m_callMeter.get() != opened)
            return;
        m_callMeterPeak = dbfs;
        Q_EMIT microphoneLevelChanged();
    });
    QObject::connect(opened, &MicrophoneLevelMeter::failed, this, [this, opened, key](const QString &why) {
        if (m_callMeter.get() != opened)
            return;
        debug::line(lcVoice(), QStringLiteral("Niveau du micro interrompu : %1").arg(why));
        closeCallMeter();
        m_callMeterFailure = std::make_pair(key, m_inputDevices);
    });
    Q_EMIT microphoneLevelChanged();
}

void AudioDevices::closeCallMeter()
{
    m_callMeterKey.clear();
    const bool wasShown = m_callMeter || m_callMeterPeak;
    m_callMeterPeak.reset();
    if (m_callMeter) {
        std::shared_ptr<MicrophoneLevelMeter> meter(std::move(m_callMeter));
        meter->close();
        // Deleted later: this may run inside one of the meter's own signals.
        QTimer::singleShot(0, [meter] {});
    }
    if (wasShown)
        Q_EMIT microphoneLevelChanged();
}

} // namespace twc
