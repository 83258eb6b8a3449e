#pragma once

// The LiveKit engine file, loaded at run time so that a missing or broken file is a
// voice failure rather than a launcher that does not start.

#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace twc::engine {

using HandleId = std::uint64_t;

class EngineLibrary {
public:
    using EventCallback = void (*)(const std::uint8_t *data, std::size_t size);

    // Loads the file and resolves the engine's entry points. Throws twc::Failure with a
    // text the voice card can show (missing file, unreadable file, incomplete engine).
    // The file stays loaded for the rest of the process: engine threads may outlive us.
    static std::shared_ptr<EngineLibrary> load(const QString &path);

    // The engine's file name on this platform ("liblivekit_ffi.so" on Linux).
    static QString fileName();

    // Where the launcher in programFolder finds its engine: beside itself (Windows, and a
    // build tree), else on Linux in the first folder the dynamic loader searches for this
    // program that holds the file (the installed launcher's run path names its private
    // library folder). With no file anywhere, the path beside the program, for the message.
    static QString locate(const QString &programFolder);

    const QString &path() const { return m_path; }

    void initialize(EventCallback callback, bool captureLogs, const char *sdk, const char *sdkVersion) const;
    // Sends one request; on success the returned handle owns the response bytes.
    HandleId request(const std::uint8_t *data, std::size_t size, const std::uint8_t **response,
                     std::size_t *responseSize) const;
    // Drops a handle; does nothing once the engine is disposed.
    void dropHandle(HandleId handle) const;
    // Shuts the engine down; every later drop is ignored. Idempotent.
    void dispose();
    bool disposed() const { return m_disposed.load(); }

private:
    using InitializeFn = void (*)(EventCallback, bool, const char *, const char *);
    using RequestFn = HandleId (*)(const std::uint8_t *, std::size_t, const std::uint8_t **, std::size_t *);
    using DropHandleFn = bool (*)(HandleId);
    using DisposeFn = void (*)();

    QString m_path;
    InitializeFn m_initialize = nullptr;
    RequestFn m_request = nullptr;
    DropHandleFn m_dropHandle = nullptr;
    DisposeFn m_dispose = nullptr;
    std::atomic<bool> m_disposed{false};
};

// One engine handle (room, participant, track, source, response buffer): dropped when
// this goes away. Move-only.
class OwnedHandle {
public:
    OwnedHandle() = default;
    OwnedHandle(std::shared_ptr<const EngineLibrary> library, HandleId id)
        : m_library(std::move(library)), m_id(id) {}
    OwnedHandle(OwnedHandle &&other) noexcept
        : m_library(std::move(other.m_library)), m_id(std::exchange(other.m_id, 0)) {}
    OwnedHandle &operator=(OwnedHandle &&other) noexcept
    {
        if (this != &other) {
            reset();
            m_library = std::move(other.m_library);
            m_id = std::exchange(other.m_id, 0);
        }
        return *this;
    }
    OwnedHandle(const OwnedHandle &) = delete;
    OwnedHandle &operator=(const OwnedHandle &) = delete;
    ~OwnedHandle() { reset(); }

    HandleId id() const { return m_id; }
    explicit operator bool() const { return m_id != 0; }
    void reset()
    {
        if (m_id != 0 && m_library)
            m_library->dropHandle(m_id);
        m_id = 0;
    }

private:
    std::shared_ptr<const EngineLibrary> m_library;
    HandleId m_id = 0;
};

} // namespace twc::engine
