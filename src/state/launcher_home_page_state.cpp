#include "state/launcher_home_page_state.h"

#include "backend/event_session.h"
#include "game/launch_plan.h"
#include "game/luanti_game.h"
#include "settings/local_settings.h"
#include "state/debug_console.h"
#include "state/failure.h"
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
    m_sessionFacts = m_session;
    m_gameFacts = m_game;
    QObject::connect(m_session, &EventSession::prepared, this, [this](const PreparedConnection &connection) {
        m_game->usePreparedServer(connection.host, connection.port, connection.playerName, connection.password);
        onConnectionPrepared(connection.autoConnectVoice);
    });
    m_inputDevices = {};
    m_outputDevices = {};
    m_presenceTimer.setInterval(2000);
    QObject::connect(&m_presenceTimer, &QTimer::timeout, this, &LauncherHomePageState::onPresenceTick);
    // The microphone's level follows every change the page shows.
    QObject::connect(this, &LauncherHomePageState::changed, this, &LauncherHomePageState::followCallMeter);
}

LauncherHomePageState::~LauncherHomePageState() = default;

void LauncherHomePageState::initState()
{
    startDetached(loadLocalConfig(), QStringLiteral("restauration au démarrage"));
}

void LauncherHomePageState::dispose()
{
    m_mounted = false;
    closeCallMeter(); // a page that has gone repaints no more, and records nothing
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

namespace {

// A chosen device that is unplugged stays in its list, marked absent, after the others:
// the field shows the device in use (the system default) and the list shows the choice.
QVariantList devicesForView(const QList<AudioDevice> &devices, const QString &fallback,
                            const std::optional<QString> &selected, const QString &selectedLabel)
{
    QVariantList out;
    int position = 1;
    for (const AudioDevice &device : devices) {
        out.append(QVariantMap{
            {QStringLiteral("deviceId"), device.deviceId},
            {QStringLiteral("text"),
             LauncherHomePageState::deviceLabel(device, fallback.arg(position++))},
        });
    }
    if (!devices.isEmpty() && selected && !selected->isEmpty()
        && !LauncherHomePageState::findDeviceById(devices, selected)) {
        out.append(QVariantMap{
            {QStringLiteral("deviceId"), *selected},
            {QStringLiteral("text"), QStringLiteral("%1 (débranché)").arg(selectedLabel.isEmpty() ? *selected : selectedLabel)},
            {QStringLiteral("absent"), true},
        });
    }
    return out;
}

int indexOfSelection(const QList<AudioDevice> &devices, const std::optional<QString> &id)
{
    if (const auto found = LauncherHomePageState::findDeviceById(devices, id))
        return int(devices.indexOf(*found));
    // Unplugged: the call uses the system default, which leads the list.
    if (id && !id->isEmpty() && LauncherHomePageState::findDeviceById(devices, kSystemDefaultDeviceId))
        return 0;
    return -1;
}

} // namespace

QVariantList LauncherHomePageState::inputDevicesForView() const
{
    return devicesForView(m_inputDevices, QStringLiteral("Micro %1"), m_selectedInputDeviceId,
                          m_deviceLabels.value(m_selectedInputDeviceId.value_or(QString())));
}

QVariantList LauncherHomePageState::outputDevicesForView() const
{
    return devicesForView(m_outputDevices, QStringLiteral("Sortie %1"), m_selectedOutputDeviceId,
                          m_deviceLabels.value(m_selectedOutputDeviceId.value_or(QString())));
}

int LauncherHomePageState::selectedInputIndex() const
{
    return indexOfSelection(m_inputDevices, m_selectedInputDeviceId);
}

int LauncherHomePageState::selectedOutputIndex() const
{
    return indexOfSelection(m_outputDevices, m_selectedOutputDeviceId);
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
    m_selectedInputDeviceId = savedText(saved, keys::audioInputDeviceId);
    m_selectedOutputDeviceId = savedText(saved, keys::audioOutputDeviceId);
    m_savedWindowGeometry = savedText(saved, keys::windowGeometry).value_or(QString());
    m_roomPanel->restoreSettings(saved);
    m_restored = true;
    requestRepaint();
    m_roomPanel->applyOutputVolume();
    endRestore(); // the enumeration below saves what it selects

    co_await loadAudioDevices();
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
    // An unset device leaves the id saved earlier in place.
    if (m_selectedInputDeviceId)
        values.append({keys::audioInputDeviceId, *m_selectedInputDeviceId});
    if (m_selectedOutputDeviceId)
        values.append({keys::audioOutputDeviceId, *m_selectedOutputDeviceId});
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
void LauncherHomePageState::pressRefreshDevices()
{
    m_deviceStatus.clear(); // the player has acted: an older device text no longer holds
    requestRepaint();
    startDetached(loadAudioDevices(), QStringLiteral("périphériques audio"));
}
void LauncherHomePageState::pressJoinVoice() { startDetached(connectVoice(), QStringLiteral("connexion voix")); }
void LauncherHomePageState::pressMicrophone() { startDetached(toggleMicrophone(), QStringLiteral("micro")); }
void LauncherHomePageState::pressLeaveVoice() { startDetached(disconnectVoice(), QStringLiteral("déconnexion voix")); }
void LauncherHomePageState::switchAutoConnectVoice(bool value) { startDetached(onAutoConnectVoiceChanged(value), QStringLiteral("voix automatique")); }
void LauncherHomePageState::chooseInputDevice(const QString &deviceId) { startDetached(onInputDeviceChosen(deviceId), QStringLiteral("choix entrée")); }
void LauncherHomePageState::chooseOutputDevice(const QString &deviceId) { startDetached(onOutputDeviceChosen(deviceId), QStringLiteral("choix sortie")); }
void LauncherHomePageState::pressCopyDiagnostics() { startDetached(copyDiagnostics(), QStringLiteral("copie du diagnostic")); }

} // namespace twc
