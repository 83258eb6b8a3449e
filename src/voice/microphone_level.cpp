// The player's own microphone level in a call, for "am I heard?" at a glance. The engine
// gives no level of its own recording, so the system meters the same input beside it.

#include "state/launcher_home_page_state.h"

#include "state/debug_console.h"
#include "state/failure.h"
#include "voice/microphone_check.h"

#include <QTimer>

namespace twc {

double LauncherHomePageState::microphoneLevel() const
{
    return m_callMeterPeak ? levelBarPosition(*m_callMeterPeak) : 0.0;
}

std::optional<QString> LauncherHomePageState::callMeterInput() const
{
    if (!m_mounted || !m_voiceRoom || !voiceConnected() || !microphoneEnabled())
        return std::nullopt;
    // The room's word that the microphone is published and open: one that failed to
    // publish is heard by nobody, and a moving level would say otherwise.
    const QList<VoiceParticipant> people = m_voiceRoom->participants();
    if (people.isEmpty() || !people.front().local || people.front().muted)
        return std::nullopt;
    // What the call records: the chosen input while it is there, else the system default.
    if (findDeviceById(m_inputDevices, m_selectedInputDeviceId))
        return m_selectedInputDeviceId;
    return kSystemDefaultDeviceId;
}

void LauncherHomePageState::followCallMeter()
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
        m_callMeter = m_deps.voice ? m_deps.voice->openLevelMeter(*input) : nullptr;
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

void LauncherHomePageState::closeCallMeter()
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
