// Windows: the volume of this process's audio sessions on every active output device: the
// default one, which the engine's playout streams join (the ones opened later too), and
// the one the room's mix plays in.

#include "voice/application_volume.h"

#include "state/debug_console.h"
#include "voice/platform/windows/com_ptr.h"
#include "voice/platform/windows/room_mix_session.h"

#include <audiopolicy.h>
#include <mmdeviceapi.h>
#include <windows.h>

#include <algorithm>

namespace twc {
namespace {

class SessionApplicationVolume final : public ApplicationVolume {
public:
    void set(double volume) override
    {
        const float level = float(std::clamp(volume, 0.0, 1.0));
        // Qt's UI thread is already in a single-threaded apartment; either answer is fine.
        const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        ComPtr<IMMDeviceEnumerator> enumerator;
        ComPtr<IMMDeviceCollection> devices;
        UINT count = 0;
        HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                      enumerator.outVoid());
        if (SUCCEEDED(hr))
            hr = enumerator->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, devices.out());
        if (SUCCEEDED(hr))
            hr = devices->GetCount(&count);
        // Each session is made now when it does not exist yet, so that it starts at this level.
        const GUID *const ownSessions[] = {nullptr, &kRoomMixSessionGuid};
        for (UINT i = 0; SUCCEEDED(hr) && i < count; ++i) {
            ComPtr<IMMDevice> device;
            ComPtr<IAudioSessionManager> sessions;
            HRESULT step = devices->Item(i, device.out());
            if (SUCCEEDED(step))
                step = device->Activate(__uuidof(IAudioSessionManager), CLSCTX_ALL, nullptr,
                                        sessions.outVoid());
            for (const GUID *id : ownSessions) {
                ComPtr<ISimpleAudioVolume> session;
                HRESULT set = step;
                if (SUCCEEDED(set))
                    set = sessions->GetSimpleAudioVolume(id, FALSE, session.out());
                if (SUCCEEDED(set))
                    set = session->SetMasterVolume(level, nullptr);
                if (FAILED(set)) {
                    debug::line(lcVoice(), QStringLiteral("Volume : session audio refusée (0x%1).").arg(quint32(set), 8, 16, QLatin1Char('0')));
                    break;
                }
            }
        }
        if (FAILED(hr))
            debug::line(lcVoice(), QStringLiteral("Volume : périphériques de sortie illisibles (0x%1).").arg(quint32(hr), 8, 16, QLatin1Char('0')));
        if (SUCCEEDED(init))
            CoUninitialize();
    }
};

} // namespace

std::unique_ptr<ApplicationVolume> makeApplicationVolume()
{
    return std::make_unique<SessionApplicationVolume>();
}

} // namespace twc
