#pragma once

// One reference to a COM object, released with its owner. Windows only (the voice's audio
// and the graphics probe).

namespace twc {

template <typename T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(const ComPtr &) = delete;
    ComPtr &operator=(const ComPtr &) = delete;
    ~ComPtr() { reset(); }

    T *get() const { return m_p; }
    T *operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

    // For a call that hands back a new reference; whatever was held before is released
    // first, so that reusing the pointer leaks nothing.
    T **out()
    {
        reset();
        return &m_p;
    }
    // The same for calls that take a void ** (CoCreateInstance, Activate, GetService).
    void **outVoid() { return reinterpret_cast<void **>(out()); }

    void reset()
    {
        if (m_p)
            m_p->Release();
        m_p = nullptr;
    }

private:
    T *m_p = nullptr;
};

} // namespace twc
