#include "app/production_dependencies.h"

#include "app/system_platform.h"
#include "state/editable_text.h"
#include "backend/backend_client.h"
#include "settings/keychain_credential_store.h"
#include "settings/local_settings.h"
#include "voice/engine/livekit_voice_facility.h"

#include <QQmlEngine>

namespace twc {

void registerPlatformTypes()
{
    qmlRegisterUncreatableType<LauncherHomePageState>("Tarnwick.State", 1, 0, "LauncherHomePageState",
                                                      QStringLiteral("created by the page"));
    qmlRegisterUncreatableType<EditableText>("Tarnwick.State", 1, 0, "EditableText",
                                             QStringLiteral("owned by the page state"));
}

PageDependencies productionDependencies(const QString &extraCaFile)
{
    PageDependencies deps;
    deps.files = std::make_shared<SystemFileSystem>();
    deps.environment = std::make_shared<SystemEnvironment>();
    deps.processes = std::make_shared<DetachedProcessStarter>();
    deps.clipboard = std::make_shared<SystemClipboard>();
    deps.voice = makeLiveKitVoiceFacility();
    deps.settings = std::make_shared<LocalSettings>(LocalSettings::defaultFilePath(),
                                                    std::make_shared<KeychainCredentialStore>(kCredentialService));
    deps.backendBaseUrl = QStringLiteral(TWC_BACKEND_BASE_URL);
    deps.defaultLuantiHost = QStringLiteral(TWC_DEFAULT_LUANTI_HOST);
    deps.backend = std::make_shared<BackendClient>(deps.backendBaseUrl, extraCaFile);
    return deps;
}

} // namespace twc
