#include "page/launcher_home_page_state.h"

#include "backend/event_session.h"
#include "game/launch_plan.h"
#include "game/luanti_game.h"
#include "settings/local_settings.h"
#include "state/debug_console.h"
#include "state/failure.h"
#include "voice/devices/audio_devices.h"
#include "voice/room/room_panel.h"
#include "voice/voice_join_attempt.h"

#include <QCoro/QCoroSignal>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTimer>

#include <algorithm>

namespace twc {

LauncherHomePageState::LauncherHomePageState(PageDependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
    , m_repaint(this, [this] { Q_EMIT changed(); })
    , m_statusMessage(QStringLiteral("Prêt."))
    , m_voiceStatus(QStringLiteral("Voix inactive"))
    , m_presenceStatus(QStringLiteral("Présence Luanti non détectée"))
    , m_luantiRoom(QStringLiteral("event_1_lobby"))
{
    // Defaults first (above), then the parts with their editable texts, then the device lists.
    m_session = new EventSession(m_deps.backend, m_deps.backendBaseUrl, m_deps.defaultLuantiHost, *this, this);
    m_game = new LuantiGame({m_deps.settings, m_deps.files, m_deps.environment, m_deps.processes,
                             m_deps.clipboard, m_deps.defaultLuantiHost},
                            *this, *this, this);
    m_roomPanel = new RoomPanel({m_deps.settings, m_deps.voice}, *this, *this, this);
    // The room's list follows every change the page shows (a switch or a leave changes the
    // room client and repaints); the panel repaints only when what it shows changed.
    QObject::connect(this, &LauncherHomePageState::changed, m_roomPanel, &RoomPanel::roomChanged);
    QObject::connect(m_roomPanel, &RoomPanel::outputVolumeSet, this, [this](int percent) {
        m_voiceStatus = QStringLiteral("Volume réglé à %1 %.").arg(percent);
        requestRepaint();
    });
    m_audioDevices = new AudioDevices({m_deps.voice}, *this, *this, this);
    m_callDevices = m_audioDevices;
    QObject::connect(m_audioDevices, &AudioDevices::listed, this, [this] { m_joinRetry.devicesChanged(); });
    QObject::connect(m_audioDevices, &AudioDevices::soundServerGone, this, [this] {
        startDetached(onSystemAudioLost(), QStringLiteral("perte du serveur de son"));
    });
    QObject::connect(m_audioDevices, &AudioDevices::soundServerBack, this, [this](bool tookVoice) {
        startDetached(onSystemAudioBack(tookVoice), QStringLiteral("retour du serveur de son"));
    });
    m_sessionFacts = m_session;
    m_gameFacts = m_game;
    QObject::connect(m_session, &EventSession::prepared, this, [this](const PreparedConnection &connection) {
        m_game->usePreparedServer(connection.host, connection.port, connection.playerName, connection.password);
        onConnectionPrepared(connection.autoConnectVoice);
    });
    m_presenceTimer.setInterval(2000);
    QObject::connect(&m_presenceTimer, &QTimer::timeout, this, &LauncherHomePageState::onPresenceTick);
    // The microphone's level follows every change the page shows.
    QObject::connect(this, &LauncherHomePageState::changed, m_audioDevices, &AudioDevices::followCallMeter);
}

LauncherHomePageState::~LauncherHomePageState() = default;

void LauncherHomePageState::initState()
{
    startDetached(loadLocalConfig(), QStringLiteral("restauration au démarrage"));
}

void LauncherHomePageState::dispose()
{
    m_mounted = false;
    m_audioDevices->dispose(); // a page that has gone repaints no more, and records nothing
    if (m_attempt)
        m_attempt->abandon();
    m_presenceTimer.stop();
    if (m_voiceRoom) {
        // Keeps the client alive until its disconnect has run.
        std::shared_ptr<VoiceRoomClient> room = m_voiceRoom;
        startDetached([](std::shared_ptr<VoiceRoomClient> client) -> QCoro::Task<> {
            co_await client->disconnect();
        }(room), QStringLiteral("déconnexion voix à la fermeture"));
    }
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

void LauncherHomePageState::onConnectionPrepared(bool autoConnectVoice)
{
    m_autoConnectVoice = autoConnectVoice;
    m_luantiRoom = QStringLiteral("event_%1_lobby").arg(m_sessionFacts->eventId().value_or(1));
    m_presenceStatus = QStringLiteral("Présence Luanti requise avant connexion voix.");
    m_voiceStatus = QStringLiteral("Voix en attente.");
    requestRepaint();
}

QCoro::Task<> LauncherHomePageState::gameStarted()
{
    // A new game: the player's own microphone choice applies again.
    m_closedGameHold.launched();
    co_await releaseMicrophoneHold();
}

QCoro::Task<> LauncherHomePageState::followStartedGame()
{
    m_presenceStatus = game::waitingForPresenceText();
    requestRepaint();
    if (!m_autoConnectVoice)
        co_return;
    m_joinRetry.userAsked();
    try {
        co_await syncVoiceRoomWithLuanti();
    } catch (...) {
        // The check reports its own failures; whatever still escapes must not undo the launch.
        debug::line(lcGame(), QStringLiteral("Vérification de présence après lancement : %1").arg(describeCurrentException()));
    }
    startVoicePresencePolling();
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
    m_autoConnectVoice = saved.value(keys::autoConnectVoice, true).toBool();
    m_audioDevices->restoreSettings(saved);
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
    values.append({keys::autoConnectVoice, m_autoConnectVoice});
    values += m_audioDevices->settingsValues();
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
void LauncherHomePageState::pressJoinVoice() { startDetached(connectVoice(), QStringLiteral("connexion voix")); }
void LauncherHomePageState::pressMicrophone() { startDetached(toggleMicrophone(), QStringLiteral("micro")); }
void LauncherHomePageState::pressLeaveVoice() { startDetached(disconnectVoice(), QStringLiteral("déconnexion voix")); }
void LauncherHomePageState::switchAutoConnectVoice(bool value) { startDetached(onAutoConnectVoiceChanged(value), QStringLiteral("voix automatique")); }
void LauncherHomePageState::pressCopyDiagnostics() { startDetached(copyDiagnostics(), QStringLiteral("copie du diagnostic")); }

} // namespace twc
