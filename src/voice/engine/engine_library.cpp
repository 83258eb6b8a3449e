#include "voice/engine/engine_library.h"

#include "state/failure.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <dlfcn.h>

#include <cstdlib>
#endif

namespace twc::engine {
namespace {

#ifdef Q_OS_WIN
void *openLibrary(const QString &path, QString &error)
{
    HMODULE module = LoadLibraryW(reinterpret_cast<LPCWSTR>(path.utf16()));
    if (!module)
        error = QStringLiteral("code %1").arg(GetLastError());
    return reinterpret_cast<void *>(module);
}
void *symbol(void *library, const char *name)
{
    return reinterpret_cast<void *>(GetProcAddress(reinterpret_cast<HMODULE>(library), name));
}
#else
void *openLibrary(const QString &path, QString &error)
{
    // RTLD_LOCAL: the engine's own copies of WebRTC and BoringSSL stay out of our way.
    void *library = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!library)
        error = QString::fromLocal8Bit(dlerror());
    return library;
}
void *symbol(void *library, const char *name)
{
    return dlsym(library, name);
}

// The folders the dynamic loader searches for libraries this program opens: the
// library path from the environment, the program's run path ($ORIGIN expanded), then
// the system's folders.
QStringList loaderSearchFolders()
{
    void *program = dlopen(nullptr, RTLD_LAZY);
    if (!program)
        return {};
    QStringList folders;
    Dl_serinfo size;
    if (dlinfo(program, RTLD_DI_SERINFOSIZE, &size) == 0) {
        if (auto *info = static_cast<Dl_serinfo *>(std::malloc(size.dls_size))) {
            if (dlinfo(program, RTLD_DI_SERINFOSIZE, info) == 0 && dlinfo(program, RTLD_DI_SERINFO, info) == 0) {
                for (unsigned int i = 0; i < info->dls_cnt; ++i)
                    folders.append(QFile::decodeName(info->dls_serpath[i].dls_name));
            }
            std::free(info);
        }
    }
    dlclose(program);
    return folders;
}
#endif

} // namespace

QString EngineLibrary::fileName()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("livekit_ffi.dll");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("liblivekit_ffi.dylib");
#else
    return QStringLiteral("liblivekit_ffi.so");
#endif
}

QString EngineLibrary::locate(const QString &programFolder)
{
    const QString beside = QDir(programFolder).filePath(fileName());
#if !defined(Q_OS_WIN) && !defined(Q_OS_MACOS)
    if (!QFileInfo(beside).isFile()) {
        for (const QString &folder : loaderSearchFolders()) {
            const QString candidate = QDir(folder).filePath(fileName());
            if (QFileInfo(candidate).isFile())
                return QDir::cleanPath(candidate);
        }
    }
#endif
    return beside;
}

std::shared_ptr<EngineLibrary> EngineLibrary::load(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        throw Failure(QStringLiteral("Moteur vocal LiveKit introuvable (%1). Réinstallez le lanceur pour "
                                     "retrouver la voix.")
                          .arg(path));
    QString error;
    void *library = openLibrary(info.absoluteFilePath(), error);
    if (!library)
        throw Failure(QStringLiteral("Moteur vocal LiveKit illisible (%1) : %2").arg(path, error));

    auto engine = std::shared_ptr<EngineLibrary>(new EngineLibrary);
    engine->m_path = info.absoluteFilePath();
    const auto resolve = [&](const char *name) {
        void *address = symbol(library, name);
        if (!address)
            throw Failure(QStringLiteral("Moteur vocal LiveKit incomplet (%1) : la fonction %2 manque.")
                              .arg(path, QString::fromLatin1(name)));
        return address;
    };
    engine->m_initialize = reinterpret_cast<InitializeFn>(resolve("livekit_ffi_initialize"));
    engine->m_request = reinterpret_cast<RequestFn>(resolve("livekit_ffi_request"));
    engine->m_dropHandle = reinterpret_cast<DropHandleFn>(resolve("livekit_ffi_drop_handle"));
    engine->m_dispose = reinterpret_cast<DisposeFn>(resolve("livekit_ffi_dispose"));
    return engine;
}

void EngineLibrary::initialize(EventCallback callback, bool captureLogs, const char *sdk,
                               const char *sdkVersion) const
{
    m_initialize(callback, captureLogs, sdk, sdkVersion);
}

HandleId EngineLibrary::request(const std::uint8_t *data, std::size_t size, const std::uint8_t **response,
                                std::size_t *responseSize) const
{
    return m_request(data, size, response, responseSize);
}

void EngineLibrary::dropHandle(HandleId handle) const
{
    if (handle != 0 && !m_disposed.load())
        m_dropHandle(handle);
}

void EngineLibrary::dispose()
{
    if (!m_disposed.exchange(true))
        m_dispose();
}

} // namespace twc::engine
