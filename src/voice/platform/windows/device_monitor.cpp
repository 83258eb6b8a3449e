// The device monitor on Windows: Core Audio's endpoint notifications. They arrive on a
// system thread; each one asks the UI thread to read the active endpoints again, and a
// list that differs is told once per burst.

#include "voice/device_monitor.h"

#include "state/debug_console.h"
#include "voice/platform/windows/com_ptr.h"

#include <QTimer>

#include <windows.h>
#include <mmdeviceapi.h>
// The property keys are defined here: MinGW's libraries hold no copy of them.
#include <initguid.h>
#include <functiondiscoverykeys_devpkey.h>

#include <atomic>

namespace twc {
namespace {

// Empty when the system gives no id. GetId allocates the string with COM's allocator, so it is
// copied into text before CoTaskMemFree.
QString endpointId(IMMDevice *device)
{
    LPWSTR id = nullptr;
    if (FAILED(device->GetId(&id)) || !id)
        return {};
    const QString text = QString::fromWCharArray(id);
    CoTaskMemFree(id);
    return text;
}

QString friendlyName(IMMDevice *device)
{
    ComPtr<IPropertyStore> store;
    if (FAILED(device->OpenPropertyStore(STGM_READ, store.out())))
        return {};
    PROPVARIANT value;
    PropVariantInit(&value);
    QString text;
    // GetValue also succeeds for a property the device does not have, leaving vt at VT_EMPTY; the
    // type test keeps pwszVal from being read then. The text is copied before PropVariantClear
    // frees the string.
    if (SUCCEEDED(store->GetValue(PKEY_Device_FriendlyName, &value)) && value.vt == VT_LPWSTR)
        text = QString::fromWCharArray(value.pwszVal);
    PropVariantClear(&value);
    return text;
}

class WindowsDeviceMonitor final : public DeviceMonitor, private IMMNotificationClient {
public:
    WindowsDeviceMonitor()
    {
        m_coalesce.setSingleShot(true);
        m_coalesce.setInterval(100);
        // reread() restarts this timer at each differing list, so the signal comes 100 ms after
        // the last one: differences at 0, 40 and 90 ms give one devicesChanged at 190 ms.
        QObject::connect(&m_coalesce, &QTimer::timeout, this, &AudioDeviceWatch::devicesChanged);
    }

    ~WindowsDeviceMonitor() override
    {
        // Unregistering comes first, while the members that the callbacks use still exist.
        // m_enumerator is null when start() could not create it.
        if (m_enumerator)
            m_enumerator->UnregisterEndpointNotificationCallback(this);
    }

    // Needs COM initialised on the calling thread. False means that the monitor will receive no
    // notifications, and create() then discards it.
    bool start()
    {
        if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                    m_enumerator.outVoid())))
            return false;
        if (FAILED(m_enumerator->RegisterEndpointNotificationCallback(this)))
            return false;
        // Read after registering: a device that changes in between is either in this list or
        // announced by a notification, so none slips through the gap.
        reread();
        return true;
    }

    SystemAudioSnapshot snapshot() const override { return m_snapshot; }
    quint64 notifications() const override { return m_notifications.load(); }

private:
    // UI thread.
    void reread()
    {
        SystemAudioSnapshot next;
        for (EDataFlow flow : {eRender, eCapture}) {
            ComPtr<IMMDeviceCollection> all;
            // A failed enumeration leaves m_snapshot as it was, instead of publishing a list with
            // one direction missing.
            if (FAILED(m_enumerator->EnumAudioEndpoints(flow, DEVICE_STATE_ACTIVE, all.out())))
                return;
            UINT count = 0;
            all->GetCount(&count);
            for (UINT i = 0; i < count; ++i) {
                ComPtr<IMMDevice> device;
                if (SUCCEEDED(all->Item(i, device.out())))
                    next.devices.append({endpointId(device.get()), friendlyName(device.get()), flow == eCapture});
            }
            ComPtr<IMMDevice> fallback;
            // A direction may have no default endpoint, for instance with no microphone plugged
            // in; its default id is then left unset and the rest of the snapshot still counts.
            if (SUCCEEDED(m_enumerator->GetDefaultAudioEndpoint(flow, eConsole, fallback.out())))
                (flow == eCapture ? next.defaultInput : next.defaultOutput) = endpointId(fallback.get());
        }
        next.valid = true;
        // Several notifications can describe one change. Those that find the same list again end
        // here, without restarting the timer.
        if (next == m_snapshot)
            return;
        m_snapshot = next;
        m_coalesce.start();
    }

    // The count goes up for each notification passed on, even if the list proves unchanged. The
    // queued call runs reread() on the thread the monitor lives on, so m_snapshot needs no lock.
    void changedOnSystemThread()
    {
        ++m_notifications;
        QMetaObject::invokeMethod(this, [this] { reread(); }, Qt::QueuedConnection);
    }

    // IMMNotificationClient: the monitor owns itself; COM does not count it.
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    // The pointer is handed out without AddRef because counting does nothing here; the monitor
    // must outlive its registration, which its destructor ends.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **object) override
    {
        if (riid == __uuidof(IUnknown) || riid == __uuidof(IMMNotificationClient)) {
            *object = static_cast<IMMNotificationClient *>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR, DWORD) override
    {
        changedOnSystemThread();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override
    {
        changedOnSystemThread();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR) override
    {
        changedOnSystemThread();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow, ERole role, LPCWSTR) override
    {
        // Windows announces a new default once per role. Only the console role is followed, the
        // same one reread() asks for.
        if (role == eConsole)
            changedOnSystemThread();
        return S_OK;
    }
    // Not followed: a changed friendly name appears in the snapshot at the next reread() that
    // another event causes.
    HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override { return S_OK; }

    ComPtr<IMMDeviceEnumerator> m_enumerator;
    SystemAudioSnapshot m_snapshot; // UI thread only
    QTimer m_coalesce;
    std::atomic<quint64> m_notifications{0};
};

} // namespace

std::unique_ptr<DeviceMonitor> DeviceMonitor::create()
{
    auto monitor = std::make_unique<WindowsDeviceMonitor>();
    if (!monitor->start()) {
        debug::line(QStringLiteral("Périphériques audio : notifications du système indisponibles."));
        return nullptr;
    }
    return monitor;
}

} // namespace twc
