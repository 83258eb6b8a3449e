#include "page/launcher_home_page_state.h"

#include "backend/event_session.h"
#include "game/luanti_game.h"
#include "settings/local_settings.h"
#include "state/debug_console.h"
#include "state/failure.h"
#include "voice/devices/audio_devices.h"
#include "voice/keys/global_keys.h"
#include "voice/keys/push_to_talk.h"
#include "voice/room/room_panel.h"
#include "voice/session/voice_session.h"

#include <QCoro/QCoroSignal>
#include <QJsonObject>
#include <QScopeGuard>

#include <algorithm>

namespace twc {

LauncherHomePageState::LauncherHomePageState(PageDependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
    , m_repaint(this, [this] { Q_EMIT changed(); })
    , m_statusMessage(QStringLiteral("Prêt."))
{
    // The voice session first: the game, the panel and the devices read it. Then the parts
    // with their editable texts, then the device lists.
    m_session = new EventSession(m_deps.backend, m_deps.backendBaseUrl, m_deps.defaultLuantiHost, *this, this);
    m_voice = new VoiceSession({m_deps.backend, m_deps.voice}, *m_session, *this, this);
    m_game = new LuantiGame({m_deps.settings, m_deps.files, m_deps.environment, m_deps.processes,
                             m_deps.clipboard, m_deps.defaultLuantiHost},
                            *this, *m_voice, this);
    m_roomPanel = new RoomPanel({m_deps.settings, m_deps.voice}, *m_voice, *this, this);
    m_audioDevices = new AudioDevices({m_deps.voice}, *m_voice, *this, this);
    m_pushToTalk = new hotkeys::PushToTalk(m_deps.globalKeys ? m_deps.globalKeys() : hotkeys::makeGlobalKeys(),
                                        m_deps.settings, this);
    m_voice->link(*m_game, *m_audioDevices);
    wireParts();
}

LauncherHomePageState::~LauncherHomePageState() = default;

void LauncherHomePageState::wireParts()
{
    // The room's list and the microphone's level follow every change of the session (a
    // switch or a leave changes the room client and repaints); the panel repaints only
    // when what it shows changed.
    QObject::connect(m_voice, &VoiceSession::changed, m_roomPanel, &RoomPanel::roomChanged);
    QObject::connect(m_voice, &VoiceSession::changed, m_audioDevices, &AudioDevices::followCallMeter);
    QObject::connect(m_roomPanel, &RoomPanel::outputVolumeSet, m_voice, &VoiceSession::outputVolumeSet);
    QObject::connect(m_audioDevices, &AudioDevices::listed, m_voice, &VoiceSession::devicesListed);
    QObject::connect(m_audioDevices, &AudioDevices::soundServerGone, m_voice, [this] {
        startDetached(m_voice->onSystemAudioLost(), QStringLiteral("perte du serveur de son"));
    });
    QObject::connect(m_audioDevices, &AudioDevices::soundServerBack, m_voice, [this](bool tookVoice) {
        startDetached(m_voice->onSystemAudioBack(tookVoice), QStringLiteral("retour du serveur de son"));
    });
    // Push-to-talk mutes and unmutes the microphone the player has on; the mute key is the
    // microphone button.
    QObject::connect(m_pushToTalk, &hotkeys::PushToTalk::transmittingChanged, m_voice,
                     [this] { m_voice->setKeyTransmits(m_pushToTalk->transmitting()); });
    m_voice->setKeyTransmits(m_pushToTalk->transmitting());
    QObject::connect(m_pushToTalk, &hotkeys::PushToTalk::muteToggled, m_voice, &VoiceSession::pressMicrophone);
    // Voice activation is the recording's own gate, for every room.
    if (m_deps.voice) {
        QObject::connect(m_pushToTalk, &hotkeys::PushToTalk::voiceActivationChanged, this,
                         [this] { m_deps.voice->setVoiceActivation(m_pushToTalk->voiceActivation()); });
        m_deps.voice->setVoiceActivation(m_pushToTalk->voiceActivation());
    }
    QObject::connect(m_session, &EventSession::prepared, this, [this](const PreparedConnection &connection) {
        m_game->usePreparedServer(connection.host, connection.port, connection.playerName, connection.password);
        m_voice->connectionPrepared(connection.autoConnectVoice);
    });
}

void LauncherHomePageState::initState()
{
    startDetached(loadLocalConfig(), QStringLiteral("restauration au démarrage"));
}

void LauncherHomePageState::dispose()
{
    m_mounted = false;
    m_audioDevices->dispose(); // a page that has gone repaints no more, and records nothing
    m_voice->dispose();
    m_repaint.stop(); // a page that has gone draws nothing
    m_session->dispose();
    m_game->dispose();
    m_roomPanel->dispose();
}

void LauncherHomePageState::requestRepaint()
{
    m_repaint.request();
}

void LauncherHomePageState::showStatus(const QString &text)
{
    m_statusMessage = text;
    requestRepaint();
}

void LauncherHomePageState::startDetached(QCoro::Task<> task, const QString &what)
{
    ++*m_backgroundTasks;
    [](QCoro::Task<> running, QString name, std::shared_ptr<int> count) -> QCoro::Task<> {
        try {
            co_await std::move(running);
        } catch (...) {
            debug::line(QStringLiteral("Échec d'une tâche de fond (%1) : %2")
                            .arg(name, describeCurrentException()));
        }
        --*count;
    }(std::move(task), what, m_backgroundTasks);
}

namespace {
// Enough for the last few minutes of an evening, small enough to paste in a message.
constexpr int kDiagnosticLines = 300;

// Where key stands in the settings' schema.
qsizetype schemaPosition(const QString &key)
{
    const QList<settings_keys::KeySpec> &all = settings_keys::all();
    return std::find_if(all.cbegin(), all.cend(), [&key](const settings_keys::KeySpec &entry) { return entry.name == key; })
           - all.cbegin();
}
} // namespace

QCoro::Task<> LauncherHomePageState::copyDiagnostics()
{
    const QString lines = debug::lastDiagnosticLines(kDiagnosticLines);
    if (lines.isEmpty()) {
        showStatus(QStringLiteral("Diagnostic vide, rien à copier."));
        co_return;
    }
    try {
        co_await m_deps.clipboard->setText(lines);
    } catch (...) {
        showStatus(QStringLiteral("Erreur copie du diagnostic : ") + describeCurrentException());
        co_return;
    }
    showStatus(QStringLiteral("Diagnostic copié (%1 lignes).").arg(lines.count(QLatin1Char('\n')) + 1));
}

// A settings file that cannot be read ends the restore; the detached runner started by
// initState writes the failure to the debug console. A member of the wrong type only
// loses its own value.
QCoro::Task<> LauncherHomePageState::loadLocalConfig()
{
    m_restoring = true;
    const auto endRestore = [this] {
        if (!std::exchange(m_restoring, false))
            return;
        Q_EMIT restoreEnded();
    };
    const auto ended = qScopeGuard(endRestore);
    std::shared_ptr<LocalSettings> settings = m_deps.settings;
    co_await settings->obtain();
    const QString path = co_await m_game->getEffectiveLuantiPath();
    const LocalSettings::Values saved = co_await settings->readAll();
    namespace keys = settings_keys;

    m_game->restoreSettings(saved, path);
    m_session->restoreSettings(saved);
    m_voice->restoreSettings(saved);
    m_audioDevices->restoreSettings(saved);
    m_pushToTalk->restoreSettings(saved);
    m_savedWindowGeometry = savedText(saved, keys::windowGeometry).value_or(QString());
    m_roomPanel->restoreSettings(saved);
    m_restored = true;
    requestRepaint();
    m_roomPanel->applyOutputVolume();
    endRestore(); // the enumeration below saves what it selects

    co_await m_audioDevices->loadAudioDevices();
}

QCoro::Task<> LauncherHomePageState::restoreDone()
{
    if (m_restoring)
        co_await qCoro(this, &LauncherHomePageState::restoreEnded);
}

QCoro::Task<> LauncherHomePageState::saveLocalConfig()
{
    const std::shared_ptr<LocalSettings> settings = m_deps.settings;
    if (!settings)
        throw Failure(QStringLiteral("aucun stockage de réglages"));
    if (m_restoring)
        co_await qCoro(this, &LauncherHomePageState::restoreEnded);
    namespace keys = settings_keys;

    QList<std::pair<QString, QVariant>> values = m_session->settingsValues() + m_game->settingsValues();
    values += m_voice->settingsValues();
    values += m_audioDevices->settingsValues();
    // Push-to-talk saves each change of its own as it is made.
    if (!m_savedWindowGeometry.isEmpty())
        values.append({keys::windowGeometry, m_savedWindowGeometry});
    // In the schema's order, whichever part holds a value: a first save lays the file out,
    // and sends the secrets to the credential store, in that order.
    std::stable_sort(values.begin(), values.end(), [](const auto &a, const auto &b) {
        return schemaPosition(a.first) < schemaPosition(b.first);
    });
    co_await settings->writeAll(std::move(values));

    if (settings->takeStoreRefusal()) {
        const QString unavailable = QStringLiteral(
            "Trousseau du système indisponible : le token et le mot de passe ne seront pas mémorisés.");
        showStatus(m_statusMessage.isEmpty() || m_statusMessage == QStringLiteral("Prêt.")
                       ? unavailable
                       : m_statusMessage + QLatin1Char('\n') + unavailable);
    }
}


// Buttons and controls: start, never wait.
void LauncherHomePageState::pressCopyDiagnostics() { startDetached(copyDiagnostics(), QStringLiteral("copie du diagnostic")); }

} // namespace twc
