#include "voice/keys/push_to_talk.h"

#include "settings/settings_schema.h"
#include "state/debug_console.h"
#include "state/failure.h"
#include "voice/keys/key_names.h"

#include <algorithm>
#include <cmath>

namespace twc::hotkeys {
namespace {

using Kind = PushToTalkEvent::Kind;

const QString kTalkShortcut = QStringLiteral("push-to-talk");
const QString kMuteShortcut = QStringLiteral("mute");

MicrophoneMode toState(PushToTalk::Mode mode)
{
    switch (mode) {
    case PushToTalk::Mode::PushToTalk: return MicrophoneMode::PushToTalk;
    case PushToTalk::Mode::VoiceActivation: return MicrophoneMode::VoiceActivation;
    default: return MicrophoneMode::AlwaysOn;
    }
}

double clampedThreshold(double dbfs)
{
    return std::clamp(dbfs, PushToTalk::kLowestThreshold, 0.0);
}

KeyRole toState(PushToTalk::Role role)
{
    switch (role) {
    case PushToTalk::Role::Talk: return KeyRole::Talk;
    case PushToTalk::Role::Mute: return KeyRole::Mute;
    default: return KeyRole::None;
    }
}

// Nobody awaits a save: its failure is a line on the console.
QCoro::Task<> saveDetached(std::shared_ptr<LocalSettings> settings, QList<std::pair<QString, QVariant>> values)
{
    try {
        co_await settings->writeAll(std::move(values));
    } catch (...) {
        debug::line(lcSettings(), QStringLiteral("Touches du micro non enregistrées : ") + describeCurrentException());
    }
}

} // namespace

QString modeSettingText(MicrophoneMode mode)
{
    switch (mode) {
    case MicrophoneMode::PushToTalk: return QStringLiteral("push_to_talk");
    case MicrophoneMode::VoiceActivation: return QStringLiteral("voice_activation");
    default: return QStringLiteral("always_on");
    }
}

QString PushToTalk::unavailableMessage()
{
    return QStringLiteral("Raccourcis globaux indisponibles sur ce bureau : utilise le bouton micro.");
}

PushToTalk::PushToTalk(std::unique_ptr<GlobalKeys> keys, std::shared_ptr<LocalSettings> settings, QObject *parent)
    : QObject(parent)
    , m_keys(std::move(keys))
    , m_settings(std::move(settings))
    , m_repaint(this, [this] { Q_EMIT changed(); })
{
    m_tail.setSingleShot(true);
    m_tail.setInterval(kTailMs);
    m_saveThreshold.setSingleShot(true);
    m_saveThreshold.setInterval(kThresholdSaveDelayMs);
    connect(&m_saveThreshold, &QTimer::timeout, this, [this] {
        m_chosenByHand = true;
        save();
    });
    connect(&m_tail, &QTimer::timeout, this, [this] { apply({Kind::TailElapsed}); });
    if (!m_keys)
        m_keys = makeNoGlobalKeys(QStringLiteral("aucune source"));
    connect(m_keys.get(), &GlobalKeys::keyPressed, this, [this](const QString &name) { apply({Kind::KeyPressed, name}); });
    connect(m_keys.get(), &GlobalKeys::keyReleased, this, [this](const QString &name) { apply({Kind::KeyReleased, name}); });
    // A shortcut of the desktop stands for the key the state holds for its role.
    connect(m_keys.get(), &GlobalKeys::shortcutActivated, this, [this](const QString &id) {
        apply({Kind::KeyPressed, id == kTalkShortcut ? m_state.talkKey : id == kMuteShortcut ? m_state.muteKey : QString()});
    });
    connect(m_keys.get(), &GlobalKeys::shortcutDeactivated, this, [this](const QString &id) {
        apply({Kind::KeyReleased, id == kTalkShortcut ? m_state.talkKey : id == kMuteShortcut ? m_state.muteKey : QString()});
    });
    connect(m_keys.get(), &GlobalKeys::bound, this, &PushToTalk::onBound);
    connect(m_keys.get(), &GlobalKeys::bindFailed, this, [this](const QString &why) {
        debug::line(lcVoice(), QStringLiteral("Raccourcis globaux non liés : ") + why);
        apply({Kind::ChoiceCancelled});
    });
    connect(m_keys.get(), &GlobalKeys::lost, this, [this](const QString &why) {
        debug::line(lcVoice(), QStringLiteral("Raccourcis globaux perdus : ") + why);
        apply({Kind::KeysLost});
    });
    if (m_keys->kind() == GlobalKeys::Kind::None)
        debug::line(lcVoice(), QStringLiteral("Raccourcis globaux indisponibles : ") + m_keys->unavailableReason());
    else
        apply({Kind::KeysAvailable});
}

PushToTalk::~PushToTalk()
{
    m_repaint.stop();
    // A threshold just dragged is not lost with the window.
    if (m_saveThreshold.isActive())
        save();
}

void PushToTalk::apply(const PushToTalkEvent &event)
{
    const bool wasTransmitting = m_state.transmitting();
    const std::optional<double> wasGate = voiceActivation();
    const PushToTalkStep out = step(m_state, event);
    const bool shown = out.next.mode != m_state.mode || out.next.keysAvailable != m_state.keysAvailable
                       || out.next.talkKey != m_state.talkKey || out.next.muteKey != m_state.muteKey
                       || out.next.choosing != m_state.choosing;
    m_state = out.next;
    if (out.stopTail)
        m_tail.stop();
    if (out.startTail)
        m_tail.start();
    if (shown)
        m_repaint.request();
    if (out.save) {
        m_chosenByHand = true;
        save();
    }
    if (m_state.transmitting() != wasTransmitting)
        Q_EMIT transmittingChanged();
    if (voiceActivation() != wasGate)
        Q_EMIT voiceActivationChanged();
    if (out.toggleMute)
        Q_EMIT muteToggled();
}

PushToTalk::Mode PushToTalk::mode() const
{
    switch (m_state.mode) {
    case MicrophoneMode::PushToTalk: return Mode::PushToTalk;
    case MicrophoneMode::VoiceActivation: return Mode::VoiceActivation;
    default: return Mode::AlwaysOn;
    }
}

std::optional<double> PushToTalk::voiceActivation() const
{
    if (m_state.mode != MicrophoneMode::VoiceActivation)
        return std::nullopt;
    return m_threshold;
}

void PushToTalk::setVoiceThreshold(double dbfs)
{
    if (!std::isfinite(dbfs))
        return;
    const double threshold = clampedThreshold(std::round(dbfs));
    if (threshold == m_threshold)
        return;
    m_threshold = threshold;
    Q_EMIT voiceActivationChanged();
    m_saveThreshold.start();
}

PushToTalk::Role PushToTalk::choosing() const
{
    switch (m_state.choosing) {
    case KeyRole::Talk: return Role::Talk;
    case KeyRole::Mute: return Role::Mute;
    default: return Role::None;
    }
}

QString PushToTalk::unavailableText() const
{
    return m_state.keysAvailable ? QString() : unavailableMessage();
}

QString PushToTalk::talkKeyLabel() const
{
    return keyLabel(m_state.talkKey);
}

QString PushToTalk::muteKeyLabel() const
{
    return keyLabel(m_state.muteKey);
}

void PushToTalk::chooseMode(Mode mode)
{
    apply({Kind::ModeChosen, {}, {}, toState(mode)});
}

void PushToTalk::startChoosing(Role role)
{
    const KeyRole wanted = toState(role);
    apply({Kind::ChoiceStarted, {}, {}, m_state.mode, wanted});
    if (m_state.choosing == wanted && wanted != KeyRole::None && m_keys->kind() == GlobalKeys::Kind::Shortcuts)
        bindShortcuts();
}

void PushToTalk::cancelChoosing()
{
    apply({Kind::ChoiceCancelled});
}

void PushToTalk::bindShortcuts()
{
    m_keys->bind({
        {kTalkShortcut, QStringLiteral("Appuyer pour parler"), m_state.talkKey},
        {kMuteShortcut, QStringLiteral("Couper ou rétablir le micro"), m_state.muteKey},
    });
}

void PushToTalk::onBound(const QList<GlobalKeys::Binding> &bindings)
{
    for (const GlobalKeys::Binding &binding : bindings) {
        const KeyRole role = binding.id == kTalkShortcut ? KeyRole::Talk : binding.id == kMuteShortcut ? KeyRole::Mute : KeyRole::None;
        // A shortcut the desktop left without keys shows none.
        apply({Kind::KeyChosen, binding.trigger, {}, m_state.mode, role});
    }
    apply({Kind::ChoiceCancelled});
}

void PushToTalk::restoreSettings(const LocalSettings::Values &saved)
{
    if (m_chosenByHand)
        return;
    namespace keys = settings_keys;
    const QString mode = savedText(saved, keys::microphoneMode).value_or(QString());
    MicrophoneMode restored = MicrophoneMode::AlwaysOn;
    for (const MicrophoneMode known : {MicrophoneMode::PushToTalk, MicrophoneMode::VoiceActivation})
        if (mode == modeSettingText(known))
            restored = known;
    // A threshold of another type, or none, leaves the default.
    const QVariant threshold = saved.value(keys::voiceActivationThreshold);
    if (threshold.typeId() == QMetaType::Double || threshold.typeId() == QMetaType::Int
        || threshold.typeId() == QMetaType::LongLong) {
        const double dbfs = threshold.toDouble();
        if (std::isfinite(dbfs) && clampedThreshold(dbfs) != m_threshold) {
            m_threshold = clampedThreshold(dbfs);
            if (m_state.mode == MicrophoneMode::VoiceActivation)
                Q_EMIT voiceActivationChanged();
        }
    }
    if (!mode.isEmpty() && mode != modeSettingText(restored))
        debug::line(lcSettings(), QStringLiteral("Mode du micro inconnu ignoré : ") + mode);
    PushToTalkEvent event{Kind::Restored, savedText(saved, keys::pushToTalkKey).value_or(QString()),
                          savedText(saved, keys::muteKey).value_or(QString()), restored};
    apply(event);
    // The desktop's portal learns our shortcuts again for this session.
    if (m_keys->kind() == GlobalKeys::Kind::Shortcuts && (!m_state.talkKey.isEmpty() || !m_state.muteKey.isEmpty()))
        bindShortcuts();
}

QList<std::pair<QString, QVariant>> PushToTalk::settingsValues() const
{
    namespace keys = settings_keys;
    return {
        {keys::microphoneMode, modeSettingText(m_state.mode)},
        {keys::pushToTalkKey, m_state.talkKey},
        {keys::muteKey, m_state.muteKey},
        {keys::voiceActivationThreshold, m_threshold},
    };
}

void PushToTalk::save()
{
    if (m_settings)
        saveDetached(m_settings, settingsValues());
}

} // namespace twc::hotkeys
