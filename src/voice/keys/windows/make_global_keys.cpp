// Windows: Raw Input of every keyboard, delivered to a hidden message-only window even while
// another program has focus (RIDEV_INPUTSINK). The program with focus still gets its keys,
// and no low-level hook sits in the input path. Qt's event loop dispatches the window's
// messages on the UI thread.

#include "voice/keys/global_keys.h"

#include "state/debug_console.h"
#include "voice/keys/key_names.h"

#include <windows.h>

#include <vector>

namespace twc::hotkeys {
namespace {

const wchar_t kWindowClass[] = L"TarnwickGlobalKeys";

class RawInputGlobalKeys final : public GlobalKeys {
public:
    static std::unique_ptr<GlobalKeys> open(QString *why)
    {
        HINSTANCE instance = GetModuleHandleW(nullptr);
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = &RawInputGlobalKeys::windowProcedure;
        windowClass.hInstance = instance;
        windowClass.lpszClassName = kWindowClass;
        // A second source in the same process finds the class already there.
        if (!RegisterClassExW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
            *why = QStringLiteral("classe de fenêtre refusée (%1)").arg(GetLastError());
            return nullptr;
        }
        std::unique_ptr<RawInputGlobalKeys> keys(new RawInputGlobalKeys);
        keys->m_window = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
        if (!keys->m_window) {
            *why = QStringLiteral("fenêtre de messages refusée (%1)").arg(GetLastError());
            return nullptr;
        }
        SetWindowLongPtrW(keys->m_window, GWLP_USERDATA, LONG_PTR(keys.get()));
        RAWINPUTDEVICE keyboard{};
        keyboard.usUsagePage = 0x01; // generic desktop controls
        keyboard.usUsage = 0x06;     // keyboard
        keyboard.dwFlags = RIDEV_INPUTSINK;
        keyboard.hwndTarget = keys->m_window;
        if (!RegisterRawInputDevices(&keyboard, 1, sizeof keyboard)) {
            *why = QStringLiteral("Raw Input refusé (%1)").arg(GetLastError());
            return nullptr;
        }
        return keys;
    }

    ~RawInputGlobalKeys() override
    {
        if (!m_window)
            return;
        RAWINPUTDEVICE keyboard{};
        keyboard.usUsagePage = 0x01;
        keyboard.usUsage = 0x06;
        keyboard.dwFlags = RIDEV_REMOVE;
        keyboard.hwndTarget = nullptr;
        RegisterRawInputDevices(&keyboard, 1, sizeof keyboard);
        SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
        DestroyWindow(m_window);
    }

    Kind kind() const override { return Kind::RawKeys; }

private:
    RawInputGlobalKeys() = default;

    static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == WM_INPUT) {
            if (auto *keys = reinterpret_cast<RawInputGlobalKeys *>(GetWindowLongPtrW(window, GWLP_USERDATA)))
                keys->read(HRAWINPUT(lParam));
        }
        // WM_INPUT needs DefWindowProc too: it frees the input's buffer.
        return DefWindowProcW(window, message, wParam, lParam);
    }

    void read(HRAWINPUT handle)
    {
        UINT size = 0;
        if (GetRawInputData(handle, RID_INPUT, nullptr, &size, sizeof(RAWINPUTHEADER)) != 0 || size == 0)
            return;
        m_buffer.resize(size);
        if (GetRawInputData(handle, RID_INPUT, m_buffer.data(), &size, sizeof(RAWINPUTHEADER)) != size)
            return;
        const auto *input = reinterpret_cast<const RAWINPUT *>(m_buffer.data());
        if (input->header.dwType != RIM_TYPEKEYBOARD)
            return;
        const RAWKEYBOARD &key = input->data.keyboard;
        const QString name = windowsKeyName(key.VKey, key.MakeCode, (key.Flags & RI_KEY_E0) != 0);
        if (name.isEmpty())
            return;
        if (key.Flags & RI_KEY_BREAK)
            Q_EMIT keyReleased(name);
        else
            Q_EMIT keyPressed(name);
    }

    HWND m_window = nullptr;
    std::vector<BYTE> m_buffer;
};

} // namespace

std::unique_ptr<GlobalKeys> makeGlobalKeys()
{
    QString why;
    if (std::unique_ptr<GlobalKeys> keys = RawInputGlobalKeys::open(&why))
        return keys;
    return makeNoGlobalKeys(why);
}

} // namespace twc::hotkeys
