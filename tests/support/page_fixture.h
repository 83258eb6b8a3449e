#pragma once

// A page state wired to real components: the settings file in a temporary folder with the
// session's Secret Service, the HTTPS test server (trusted through its CA, or with caFile
// empty only through the system's roots, which do not know it), the system's process
// starter and clipboard, and the voice facility given.

#include "app/system_platform.h"
#include "backend/backend_client.h"
#include "backend/event_session.h"
#include "game/luanti_game.h"
#include "settings/keychain_credential_store.h"
#include "settings/local_settings.h"
#include "page/launcher_home_page_state.h"
#include "voice/devices/audio_devices.h"
#include "voice/session/voice_session.h"
#include "voice/room/room_panel.h"
#include "support/https_test_server.h"

#include <QFile>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QUuid>

#include <memory>

namespace twc::test {

struct PageFixture {
private:
    QString m_backendUrl;
    QString m_caFile;
    std::shared_ptr<VoiceFacility> m_voice;

public:
    QTemporaryDir dir;
    // A keyring service of its own: secrets saved by one test never reach another.
    QString keychainService =
        QStringLiteral("Tarnwick Dudevod tests ") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    std::unique_ptr<LauncherHomePageState> state;

    PageFixture(const QString &backendUrl, std::shared_ptr<VoiceFacility> voice,
                const QString &caFile = HttpsTestServer::caFile())
        : m_backendUrl(backendUrl)
        , m_caFile(caFile)
        , m_voice(std::move(voice))
    {
        state = makeState();
    }

    // A page as the next run of the launcher makes it: a new settings object on the same
    // file and keyring service, nothing restored yet. The caller disposes it.
    std::unique_ptr<LauncherHomePageState> newRun() const { return makeState(); }

    QString settingsFile() const { return dir.filePath(QStringLiteral("settings.json")); }

    QByteArray settingsContent() const
    {
        QFile file(settingsFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Background tasks (saves started without waiting) still use the page: let them end.
    ~PageFixture()
    {
        if (state->mounted())
            state->dispose(); // no new checks; the room is left in the background
        QDeadlineTimer deadline(30000);
        while (state->backgroundTasks() > 0 && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }

    std::unique_ptr<LauncherHomePageState> makeState() const
    {
        PageDependencies deps;
        deps.settings = std::make_shared<LocalSettings>(settingsFile(),
                                                        std::make_shared<KeychainCredentialStore>(keychainService));
        deps.backend = std::make_shared<BackendClient>(m_backendUrl, m_caFile);
        deps.files = std::make_shared<SystemFileSystem>();
        deps.environment = std::make_shared<SystemEnvironment>();
        deps.processes = std::make_shared<DetachedProcessStarter>();
        deps.clipboard = std::make_shared<SystemClipboard>();
        deps.voice = m_voice;
        deps.backendBaseUrl = m_backendUrl;
        deps.defaultLuantiHost = QStringLiteral("jeu.example");
        return std::make_unique<LauncherHomePageState>(std::move(deps));
    }

    void signIn(const QString &token, const QString &login)
    {
        state->session()->tokenField()->setText(token);
        state->game()->playerNameField()->setText(login);
    }
};

inline QByteArray presenceJson(bool present, const QString &room, bool same = true)
{
    return QStringLiteral(R"({"ok":true,"present":%1,"room":"%2","expected_room":"%2","same_room":%3})")
        .arg(present ? "true" : "false", room, same ? "true" : "false")
        .toUtf8();
}

inline QByteArray tokenJson(const QString &url, const QString &token, const QString &room, const QString &identity)
{
    return QStringLiteral(R"({"ok":true,"url":"%1","token":"%2","room":"%3","identity":"%4"})")
        .arg(url, token, room, identity)
        .toUtf8();
}

} // namespace twc::test
