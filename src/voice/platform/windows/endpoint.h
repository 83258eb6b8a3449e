#pragma once

// An audio endpoint by the system's id, or the system's default one.

#include "voice/platform/windows/com_ptr.h"

#include <QString>

#include <windows.h>
#include <mmdeviceapi.h>

namespace twc {

// id empty: the default endpoint of flow for the console role. Within COM on the caller's
// thread.
inline HRESULT openEndpoint(EDataFlow flow, const QString &id, ComPtr<IMMDevice> &device)
{
    ComPtr<IMMDeviceEnumerator> enumerator;
    const HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                        __uuidof(IMMDeviceEnumerator), enumerator.outVoid());
    if (FAILED(hr))
        return hr;
    if (id.isEmpty())
        return enumerator->GetDefaultAudioEndpoint(flow, eConsole, device.out());
    return enumerator->GetDevice(reinterpret_cast<LPCWSTR>(id.utf16()), device.out());
}

} // namespace twc
