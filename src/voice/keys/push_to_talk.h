#pragma once

// The microphone mode and the keys that work while the game has focus: "Toujours actif"
// (the default), "Appuyer pour parler" with its talk key, or "Activation par la voix" with
// its threshold, and a mute key in every mode.
// What the voice session uses:
//  - transmitting: whether the microphone may send now (transmittingChanged at once, not at
//    the next repaint): in push-to-talk, while the talk key is held and for kTailMs after
//    its release (a press of the mute key ends that tail); otherwise always. True too where
//    no keys can be heard, so that the on-screen microphone button works as before.
//  - voiceActivation: the threshold the recording's gate uses, in voice activation only
//    (voiceActivationChanged).
//  - muteToggled(): the mute key was pressed (once per press, however long it is held).
// The mode, both keys and the threshold are saved as soon as the player changes them, and restored by
// restoreSettings(); the page's own save leaves them out, so a file the player never set
// push-to-talk in keeps none of them.
// Threading: UI thread only.

#include "settings/local_settings.h"
#include "state/repaint_rule.h"
#include "voice/keys/global_keys.h"
#include "voice/keys/push_to_talk_state.h"

#include <QObject>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace twc::hotkeys {

class PushToTalk : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the page state")
    Q_PROPERTY(Mode mode READ mode NOTIFY changed)
    // Keys can be heard here; otherwise unavailableText says so and the choices are off.
    Q_PROPERTY(bool available READ available NOTIFY changed)
    Q_PROPERTY(QString unavailableText READ unavailableText NOTIFY changed)
    // The keys' French labels ("Aucune" when none is chosen).
    Q_PROPERTY(QString talkKeyLabel READ talkKeyLabel NOTIFY changed)
    Q_PROPERTY(QString muteKeyLabel READ muteKeyLabel NOTIFY changed)
    // The role whose key the next press chooses (None when no choice is under way).
    Q_PROPERTY(Role choosing READ choosing NOTIFY changed)
    Q_PROPERTY(bool transmitting READ transmitting NOTIFY transmittingChanged)
    // Voice activation's threshold, peak dBFS of what is sent (kLowestThreshold..0).
    Q_PROPERTY(double voiceThreshold READ voiceThreshold WRITE setVoiceThreshold NOTIFY voiceActivationChanged)
    Q_PROPERTY(int rebuildCount READ rebuildCount NOTIFY changed)

public:
    enum class Mode { AlwaysOn, PushToTalk, VoiceActivation };
    Q_ENUM(Mode)
    enum class Role { None, Talk, Mute };
    Q_ENUM(Role)

    static constexpr int kTailMs = 200;
    static constexpr double kDefaultThreshold = -40.0;
    static constexpr double kLowestThreshold = -60.0;
    // A threshold being dragged is saved once it rests this long.
    static constexpr int kThresholdSaveDelayMs = 500;
    static QString unavailableMessage();

    // Without settings nothing is saved. The keys' source starts at once.
    PushToTalk(std::unique_ptr<GlobalKeys> keys, std::shared_ptr<LocalSettings> settings, QObject *parent = nullptr);
    ~PushToTalk() override;

    Mode mode() const;
    bool available() const { return m_state.keysAvailable; }
    QString unavailableText() const;
    QString talkKeyLabel() const;
    QString muteKeyLabel() const;
    Role choosing() const;
    bool transmitting() const { return m_state.transmitting(); }
    double voiceThreshold() const { return m_threshold; }
    void setVoiceThreshold(double dbfs);
    // The gate's threshold while voice activation is the mode; none otherwise.
    std::optional<double> voiceActivation() const;
    int rebuildCount() const { return m_repaint.count(); }
    // The stable names saved (key_names.h).
    QString talkKey() const { return m_state.talkKey; }
    QString muteKey() const { return m_state.muteKey; }

    Q_INVOKABLE void chooseMode(twc::hotkeys::PushToTalk::Mode mode);
    // The next key pressed, anywhere, becomes the role's key; Escape cancels. With the
    // desktop's portal, its own dialog chooses.
    Q_INVOKABLE void startChoosing(twc::hotkeys::PushToTalk::Role role);
    Q_INVOKABLE void cancelChoosing();

    // The start-up restore. A value of another type or an unknown mode counts as absent
    // ("Toujours actif", no keys); a choice the player made meanwhile is newer and stays.
    void restoreSettings(const LocalSettings::Values &saved);
    QList<std::pair<QString, QVariant>> settingsValues() const;

Q_SIGNALS:
    void changed();
    void transmittingChanged();
    void voiceActivationChanged();
    void muteToggled();

private:
    void apply(const PushToTalkEvent &event);
    void bindShortcuts();
    void onBound(const QList<GlobalKeys::Binding> &bindings);
    void save();

    std::unique_ptr<GlobalKeys> m_keys;
    std::shared_ptr<LocalSettings> m_settings;
    PushToTalkState m_state;
    QTimer m_tail;
    QTimer m_saveThreshold;
    double m_threshold = kDefaultThreshold;
    RepaintRule m_repaint;
    bool m_chosenByHand = false; // the mode or a key changed before the restore
};

// The saved texts of the modes.
QString modeSettingText(MicrophoneMode mode);

} // namespace twc::hotkeys
