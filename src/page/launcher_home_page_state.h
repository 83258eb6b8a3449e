#pragma once

// The page: owns the parts of the launcher (the event session, the game, the voice session,
// the audio devices, the room panel) and wires them together. It also holds the status
// line, the settings' save and restore, and the tasks nobody waits for.
//
// Threading: everything runs on the UI thread. Coroutines suspend at platform calls;
// other events run meanwhile.
//
// Repaint rule: requestRepaint() marks the page dirty and schedules one `changed`
// notification for when control returns to the event loop. QML reads the page's fields
// through properties that notify with `changed`; each part has a notification of its own.

#include "state/page_links.h"
#include "state/platform.h"
#include "state/repaint_rule.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

namespace twc {

class LocalSettings;
class BackendClient;
class RoomPanel;
class AudioDevices;
namespace hotkeys {
class PushToTalk;
class GlobalKeys;
} // namespace hotkeys
class EventSession;
class LuantiGame;
class VoiceSession;

// Everything the page state talks to, handed in at creation.
struct PageDependencies {
    std::shared_ptr<LocalSettings> settings;
    std::shared_ptr<BackendClient> backend;
    std::shared_ptr<FileSystem> files;
    std::shared_ptr<Environment> environment;
    std::shared_ptr<ProcessStarter> processes;
    std::shared_ptr<Clipboard> clipboard;
    std::shared_ptr<VoiceFacility> voice;
    QString backendBaseUrl;    // shown on the event card
    QString defaultLuantiHost; // default game host, and the fallback of a preparation
    // Where the keys that work while the game has focus come from; empty: the system's
    // (hotkeys::makeGlobalKeys).
    std::function<std::unique_ptr<hotkeys::GlobalKeys>()> globalKeys;
};

class LauncherHomePageState : public QObject, public PageServices {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("created by the page")
    Q_MOC_INCLUDE("backend/event_session.h")
    Q_MOC_INCLUDE("game/luanti_game.h")
    Q_MOC_INCLUDE("voice/session/voice_session.h")
    Q_MOC_INCLUDE("voice/room/room_panel.h")
    Q_MOC_INCLUDE("voice/devices/audio_devices.h")
    Q_MOC_INCLUDE("voice/keys/push_to_talk.h")
    // The parts, created with the page and owned by it.
    Q_PROPERTY(twc::EventSession *session READ session CONSTANT)
    Q_PROPERTY(twc::LuantiGame *game READ game CONSTANT)
    Q_PROPERTY(twc::VoiceSession *voice READ voice CONSTANT)
    Q_PROPERTY(twc::RoomPanel *roomPanel READ roomPanel CONSTANT)
    Q_PROPERTY(twc::AudioDevices *audioDevices READ audioDevices CONSTANT)
    Q_PROPERTY(twc::hotkeys::PushToTalk *pushToTalk READ pushToTalk CONSTANT)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY changed)
    Q_PROPERTY(int rebuildCount READ rebuildCount NOTIFY changed)

public:
    explicit LauncherHomePageState(PageDependencies dependencies, QObject *parent = nullptr);
    ~LauncherHomePageState() override;

    // Lifecycle.
    void initState();
    void dispose();
    bool mounted() const { return m_mounted; }
    // Tasks started without anyone waiting (button presses, saves) that have not ended;
    // the page must outlive them.
    int backgroundTasks() const { return *m_backgroundTasks; }
    void startDetached(QCoro::Task<> task, const QString &what) override;

    // Repaint rule.
    void requestRepaint();
    int rebuildCount() const { return m_repaint.count(); }

    EventSession *session() const { return m_session; }
    LuantiGame *game() const { return m_game; }
    VoiceSession *voice() const { return m_voice; }
    RoomPanel *roomPanel() const { return m_roomPanel; }
    AudioDevices *audioDevices() const { return m_audioDevices; }
    hotkeys::PushToTalk *pushToTalk() const { return m_pushToTalk; }

    QString statusMessage() const override { return m_statusMessage; }
    void showStatus(const QString &text) override;
    const PageDependencies &dependencies() const { return m_deps; }

    QCoro::Task<> copyDiagnostics();

    // The window's geometry as "x,y,width,height", saved with the other settings.
    void setWindowGeometry(const QString &geometry) { m_savedWindowGeometry = geometry; }
    QString windowGeometry() const { return m_savedWindowGeometry; }
    bool restoring() const { return m_restoring; }
    bool restored() const { return m_restored; }
    // Saves every setting; what the window does when it closes. Values are read when the
    // save begins, after a restore under way has ended, so that a value never restored is
    // never written back; they are written in the schema's order. Shows nothing but a
    // credential store that refused the secrets, once; an unreadable settings file throws
    // before anything is written.
    QCoro::Task<> saveSettings() override { return saveLocalConfig(); }
    QCoro::Task<> restoreDone() override;

    // Copies the last lines of the diagnostics file (masked) for the user to send.
    Q_INVOKABLE void pressCopyDiagnostics();

Q_SIGNALS:
    // One notification per rebuild.
    void changed();
    // The start-up restore has put the saved values into the fields (or failed).
    void restoreEnded();

private:
    friend struct PageStateTestAccess;

    QCoro::Task<> saveLocalConfig();
    QCoro::Task<> loadLocalConfig();
    void wireParts();

    PageDependencies m_deps;
    RepaintRule m_repaint;
    EventSession *m_session = nullptr;
    LuantiGame *m_game = nullptr;
    VoiceSession *m_voice = nullptr;
    RoomPanel *m_roomPanel = nullptr;
    AudioDevices *m_audioDevices = nullptr;
    hotkeys::PushToTalk *m_pushToTalk = nullptr;

    QString m_statusMessage;
    bool m_restoring = false;
    bool m_restored = false;
    QString m_savedWindowGeometry;

    bool m_mounted = true; // the page is shown from creation until dispose
    // Shared with the running tasks, which count themselves out when they end.
    std::shared_ptr<int> m_backgroundTasks = std::make_shared<int>(0);
};

} // namespace twc
