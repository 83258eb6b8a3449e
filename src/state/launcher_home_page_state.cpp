#include "state/launcher_home_page_state.h"

#include "state/debug_console.h"
#include "state/failure.h"
#include "voice/voice_join_attempt.h"

#include <QTimer>

namespace twc {

LauncherHomePageState::LauncherHomePageState(PageDependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
    , m_statusMessage(QStringLiteral("Prêt."))
    , m_eventName(QStringLiteral("—"))
    , m_userLabel(QStringLiteral("—"))
    , m_voiceStatus(QStringLiteral("Voix inactive"))
    , m_presenceStatus(QStringLiteral("Présence Luanti non détectée"))
    , m_luantiHost(m_deps.defaultLuantiHost)
    , m_luantiRoom(QStringLiteral("event_1_lobby"))
{
    // Defaults first (above), then the six editable texts, then the device lists.
    m_tokenField = new EditableText(this);
    m_playerNameField = new EditableText(this);
    m_passwordField = new EditableText(this);
    m_luantiPathField = new EditableText(this);
    m_hostField = new EditableText(this);
    m_portField = new EditableText(this);
    m_inputDevices = {};
    m_outputDevices = {};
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
    if (m_presenceTimer) {
        m_presenceTimer->stop();
        m_presenceTimer->deleteLater();
        m_presenceTimer = nullptr;
    }
    if (m_voiceRoom) {
        // Keeps the client alive until its disconnect has run.
        std::shared_ptr<VoiceRoomClient> room = m_voiceRoom;
        startDetached([](std::shared_ptr<VoiceRoomClient> client) -> QCoro::Task<> {
            co_await client->disconnect();
        }(room), QStringLiteral("déconnexion voix à la fermeture"));
    }
    for (EditableText *text : {m_tokenField, m_playerNameField, m_passwordField, m_luantiPathField,
                               m_hostField, m_portField})
        text->release();
}

void LauncherHomePageState::requestRepaint()
{
    if (m_repaintScheduled)
        return;
    m_repaintScheduled = true;
    QMetaObject::invokeMethod(this, &LauncherHomePageState::flushRepaint, Qt::QueuedConnection);
}

void LauncherHomePageState::flushRepaint()
{
    m_repaintScheduled = false;
    if (!m_mounted)
        return; // a page that has gone draws nothing
    ++m_rebuildCount;
    Q_EMIT changed();
}

bool LauncherHomePageState::presenceTimerActive() const
{
    return m_presenceTimer != nullptr;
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

// Buttons and controls: start, never wait.
void LauncherHomePageState::pressPrepareConnection() { startDetached(prepareConnection(), QStringLiteral("préparation")); }
void LauncherHomePageState::pressLaunchLuanti() { startDetached(launchLuanti(), QStringLiteral("lancement Luanti")); }
void LauncherHomePageState::pressSave() { startDetached(saveLocalConfig(), QStringLiteral("enregistrement")); }
void LauncherHomePageState::pressCopy(const QString &label, const QString &text) { startDetached(copyToClipboard(label, text), QStringLiteral("copie")); }
void LauncherHomePageState::pressCopyField(const QString &label, EditableText *field)
{
    if (!field)
        return;
    startDetached(copyToClipboard(label, field->text(), field == m_passwordField), QStringLiteral("copie"));
}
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
void LauncherHomePageState::moveOutputVolume(double value) { onOutputVolumeChanged(value); }
void LauncherHomePageState::pressCopyDiagnostics() { startDetached(copyDiagnostics(), QStringLiteral("copie du diagnostic")); }

} // namespace twc
