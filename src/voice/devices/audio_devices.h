#pragma once

// The audio devices: the two lists and the player's choices, following the system's
// changes (in a call too), the microphone check and the player's microphone level in a
// call. Shown by the voice card's device rows, its microphone check and the player's row.
//
// Threading: UI thread only; coroutines suspend at platform calls. Repaint rule: changes
// ask for one `changed`, given when control returns to the event loop; the microphone's
// level in a call has a signal of its own, so that its twenty ticks a second repaint
// nothing else. The status line is the page's.

#include "settings/local_settings.h"
#include "state/page_links.h"
#include "state/platform.h"
#include "state/repaint_rule.h"
#include "voice/device_follow_state.h"
#include "voice/devices/call_devices.h"
#include "voice/devices/voice_call.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace twc {

class AudioDevices : public QObject, public CallDevices {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the page state")
    Q_PROPERTY(QVariantList inputDevices READ inputDevicesForView NOTIFY changed)
    Q_PROPERTY(QVariantList outputDevices READ outputDevicesForView NOTIFY changed)
    // Index of the selected device in its list; while the chosen device is unplugged, the
    // system default's (the device in use), and the list ends with the choice marked
    // absent ("absent": true); -1 when nothing is chosen or the list is empty.
    Q_PROPERTY(int selectedInputIndex READ selectedInputIndex NOTIFY changed)
    Q_PROPERTY(int selectedOutputIndex READ selectedOutputIndex NOTIFY changed)
    Q_PROPERTY(bool searchingDevices READ searchingDevices NOTIFY changed)
    // What the last change of the system's devices did to the call ("Micro débranché : …"),
    // shown under the device lists until the devices change again or the player acts.
    Q_PROPERTY(QString deviceStatus READ deviceStatus NOTIFY changed)
    Q_PROPERTY(bool microphoneCheckRunning READ microphoneCheckRunning NOTIFY changed)
    Q_PROPERTY(QString microphoneCheckStatus READ microphoneCheckStatus NOTIFY changed)
    Q_PROPERTY(double microphoneCheckLevel READ microphoneCheckLevel NOTIFY changed)
    // The player's microphone level in a call: while a room is joined and shows the
    // player's microphone published and open, the system meters the input the call uses
    // (the engine reports no level of its own recording); closed otherwise, and opened
    // again on another input when the choice or the system's devices change.
    Q_PROPERTY(bool microphoneLevelShown READ microphoneLevelShown NOTIFY microphoneLevelChanged)
    Q_PROPERTY(double microphoneLevel READ microphoneLevel NOTIFY microphoneLevelChanged)
    Q_PROPERTY(int rebuildCount READ rebuildCount NOTIFY changed)

public:
    struct Dependencies {
        std::shared_ptr<VoiceFacility> voice; // the lists, the watch and the meters
    };
    AudioDevices(Dependencies dependencies, const VoiceCall &call, PageServices &page, QObject *parent = nullptr);
    ~AudioDevices() override;

    const QList<AudioDevice> &inputDevices() const { return m_inputDevices; }
    const QList<AudioDevice> &outputDevices() const { return m_outputDevices; }
    std::optional<QString> selectedInputDeviceId() const { return m_selectedInputDeviceId; }
    std::optional<QString> selectedOutputDeviceId() const { return m_selectedOutputDeviceId; }
    QVariantList inputDevicesForView() const;
    QVariantList outputDevicesForView() const;
    int selectedInputIndex() const;
    int selectedOutputIndex() const;
    bool searchingDevices() const { return m_searchingDevices; }
    bool loadingDevices() const { return m_loadingDevices; }
    QString deviceStatus() const { return m_deviceStatus; }
    // How far the lists follow the system.
    const voicechat::DeviceFollowState &following() const { return m_follow; }
    int rebuildCount() const { return m_repaint.count(); }
    void requestRepaint() { m_repaint.request(); }

    // Pure helpers of the device lists.
    static bool isAudioInputDevice(const AudioDevice &device);
    static bool isAudioOutputDevice(const AudioDevice &device);
    static std::optional<AudioDevice> findDeviceById(const QList<AudioDevice> &devices,
                                                     const std::optional<QString> &id);
    static QString deviceLabel(const AudioDevice &device, const QString &fallback);
    // The label of each list's first entry, whose id is kSystemDefaultDeviceId.
    static QString systemDefaultLabel() { return QStringLiteral("Par défaut du système"); }

    // Operations. Each coroutine completes when its work is done; none lets a failure escape.
    // The first enumeration starts watching the system's devices; each change re-reads both
    // lists with the same rules and, in a call, moves the call to the default device when
    // the chosen one goes, back when it returns, and along with the system's default when
    // that is the choice.
    QCoro::Task<> loadAudioDevices() override;
    QCoro::Task<> applySelectedAudioDevices();
    QCoro::Task<> followAudioDevices();
    QCoro::Task<> onInputDeviceChosen(QString deviceId);
    QCoro::Task<> onOutputDeviceChosen(QString deviceId);

    // Buttons and lists start an operation and do not wait for it.
    Q_INVOKABLE void pressRefreshDevices();
    Q_INVOKABLE void chooseInputDevice(const QString &deviceId);
    Q_INVOKABLE void chooseOutputDevice(const QString &deviceId);

    // The microphone check: opens the selected input (nothing published) for at most 10 s
    // and shows its level; does nothing in voice or while a check runs.
    void startMicrophoneCheck();
    Q_INVOKABLE void pressMicrophoneCheck() { startMicrophoneCheck(); }
    bool microphoneCheckRunning() const { return m_microphoneCheck != nullptr; }
    QString microphoneCheckStatus() const { return m_microphoneCheckStatus; }
    // 0 at -60 dBFS or less, 1 at 0 dBFS.
    double microphoneCheckLevel() const { return m_microphoneCheckLevel; }

    // The meter is open.
    bool microphoneLevelShown() const { return m_callMeter != nullptr; }
    // levelBarPosition of the last peak: 0 at -60 dBFS or below, 1 at 0 dBFS; 0 with none.
    double microphoneLevel() const;
    // The last peak in dBFS; none while the meter is closed or before its first report.
    std::optional<double> microphonePeakDbfs() const { return m_callMeterPeak; }
    // The call may have changed (joined, left, the microphone): the meter opens, moves or
    // closes to match.
    void followCallMeter();

    // The session's side.
    QCoro::Task<> prepareCall() override;
    bool soundServerLost() const override { return m_follow.soundLost(); }
    bool soundServerReturned() const override;
    void callJoined() override;

    // The saved choices, and what a save writes of them.
    void restoreSettings(const LocalSettings::Values &saved);
    QList<std::pair<QString, QVariant>> settingsValues() const;
    // The page has gone: no more passes, meters or repaints.
    void dispose();

Q_SIGNALS:
    void changed();
    void microphoneLevelChanged();
    // A listing succeeded: the system's audio answered.
    void listed();
    // The system's sound server went away: the lists are empty and the check stopped.
    void soundServerGone();
    // It is back, before the lists are read again; tookVoice: the loss took the player
    // out of a room or a join.
    void soundServerBack(bool tookVoice);

private:
    friend struct PageStateTestAccess;
    struct MicrophoneCheckSession;
    void watchAudioDevices();
    // A new listing into both lists, the selection rules and the status text, one repaint.
    void showAudioDevices(const QList<AudioDevice> &all);
    void finishMicrophoneCheck(const QString &text);
    QCoro::Task<> followInCall(bool input, bool wasPresent, QString oldDefaultLabel);
    void onSoundServerLost();
    voicechat::DeviceFollowStep followStep(voicechat::DeviceFollowEvent::Kind kind, bool inVoice = false);
    // The input the call uses while the meter should run, else none.
    std::optional<QString> callMeterInput() const;
    void closeCallMeter();

    Dependencies m_deps;
    const VoiceCall &m_call;
    PageServices &m_page;
    RepaintRule m_repaint;
    bool m_mounted = true;
    QList<AudioDevice> m_inputDevices;
    QList<AudioDevice> m_outputDevices;
    std::optional<QString> m_selectedInputDeviceId;
    std::optional<QString> m_selectedOutputDeviceId;
    bool m_searchingDevices = false;
    bool m_loadingDevices = false;
    QString m_deviceStatus;
    // The name of every device listed this run, by id: an unplugged choice keeps its name.
    QHash<QString, QString> m_deviceLabels;
    // How far the lists follow the system; moved only by followStep.
    voicechat::DeviceFollowState m_follow;
    QString m_inputDefaultLabel; // the system default's name as the voice client shows it
    QString m_outputDefaultLabel;
    std::shared_ptr<MicrophoneCheckSession> m_microphoneCheck; // shared: the type is private to its file
    QString m_microphoneCheckStatus;
    double m_microphoneCheckLevel = 0.0;
    std::unique_ptr<MicrophoneLevelMeter> m_callMeter;
    QString m_callMeterKey; // the input it meters, and the system default's name when that is it
    std::optional<double> m_callMeterPeak;
    // The input that could not be metered, with the input list of then: not tried again
    // until the devices change or metering stops being wanted.
    std::optional<std::pair<QString, QList<AudioDevice>>> m_callMeterFailure;
};

} // namespace twc
