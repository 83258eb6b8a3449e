// Windows: the mix as a shared-mode, event-driven WASAPI stream on a thread of its own, in
// an audio session of its own.

#include "voice/remote_audio_output.h"

#include "state/debug_console.h"
#include "voice/output_queue.h"
#include "voice/platform/windows/audio_thread_priority.h"
#include "voice/platform/windows/com_ptr.h"
#include "voice/platform/windows/endpoint.h"
#include "voice/platform/windows/room_mix_session.h"
#include "voice/remote_mix.h"

#include <windows.h>
#include <audioclient.h>
#include <audiopolicy.h>
#include <mmdeviceapi.h>
#include <mmreg.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace twc {
namespace {

// KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, spelled out so that no GUID library is needed.
constexpr GUID kFloatSubtype = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
// The audio service wakes us every device period (10 ms); we keep the stream filled to
// output_queue's target, within a buffer as long as its cap.
constexpr REFERENCE_TIME kBufferDuration = output_queue::kMaxMs * 10000;
constexpr UINT32 kFramesPerMs = RemoteAudioMix::kSampleRate / 1000;

QString hex(HRESULT hr)
{
    return QStringLiteral("0x%1").arg(quint32(hr), 8, 16, QLatin1Char('0'));
}

class WasapiRemoteAudioOutput final : public RemoteAudioOutput {
public:
    WasapiRemoteAudioOutput(std::shared_ptr<RemoteAudioMix> mix, const QString &outputName)
        : m_mix(std::move(mix))
        , m_endpointId(outputName)
        , m_ready(CreateEventW(nullptr, FALSE, FALSE, nullptr))
        , m_wake(CreateEventW(nullptr, TRUE, FALSE, nullptr))
    {
    }

    ~WasapiRemoteAudioOutput() override
    {
        m_stop = true;
        if (m_wake)
            SetEvent(m_wake);
        if (m_thread.joinable())
            m_thread.join();
        if (m_ready)
            CloseHandle(m_ready);
        if (m_wake)
            CloseHandle(m_wake);
    }

    // Waits until the stream plays or has failed.
    bool open()
    {
        if (!m_ready || !m_wake)
            return false;
        std::future<bool> started = m_started.get_future();
        m_thread = std::thread([this] { run(); });
        return started.get();
    }

private:
    void run()
    {
        const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        const AudioThreadPriority priority;
        QString endpoint = m_endpointId;
        HRESULT hr = play(endpoint);
        // An unplugged device: carry on where the system now plays.
        while (hr == AUDCLNT_E_DEVICE_INVALIDATED && m_reported && !m_stop) {
            debug::line(lcVoice(), QStringLiteral("Voix de la salle : la sortie a disparu ; reprise sur la sortie par défaut."));
            endpoint.clear();
            if (WaitForSingleObject(m_wake, 500) == WAIT_OBJECT_0)
                break;
            hr = play(endpoint);
        }
        if (!m_reported)
            m_started.set_value(false); // the reason is on the console already
        else if (FAILED(hr))
            debug::line(lcVoice(), QStringLiteral("Voix de la salle : lecture arrêtée par le système (%1).").arg(hex(hr)));
        if (SUCCEEDED(com))
            CoUninitialize();
    }

    // One stream on one endpoint, until stopped or failed.
    HRESULT play(const QString &endpoint)
    {
        ComPtr<IMMDevice> device;
        ComPtr<IAudioClient> client;
        ComPtr<IAudioRenderClient> render;
        HRESULT hr = openEndpoint(eRender, endpoint, device);
        if (SUCCEEDED(hr))
            hr = device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, client.outVoid());
        WAVEFORMATEX *mixFormat = nullptr;
        if (SUCCEEDED(hr))
            hr = client->GetMixFormat(&mixFormat);
        if (FAILED(hr)) {
            if (!m_reported)
                debug::line(lcVoice(), QStringLiteral("Voix de la salle : sortie audio introuvable (%1).").arg(hex(hr)));
            return hr;
        }
        // 32-bit float at our rate with the device's channels: the service converts the
        // rate when the device runs at another.
        WAVEFORMATEXTENSIBLE format{};
        format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
        format.Format.nChannels = mixFormat->nChannels;
        format.Format.nSamplesPerSec = RemoteAudioMix::kSampleRate;
        format.Format.wBitsPerSample = 32;
        format.Format.nBlockAlign = WORD(format.Format.nChannels * sizeof(float));
        format.Format.nAvgBytesPerSec = format.Format.nSamplesPerSec * format.Format.nBlockAlign;
        format.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
        format.Samples.wValidBitsPerSample = 32;
        format.dwChannelMask = mixFormat->wFormatTag == WAVE_FORMAT_EXTENSIBLE
                                   ? reinterpret_cast<const WAVEFORMATEXTENSIBLE *>(mixFormat)->dwChannelMask
                                   : (mixFormat->nChannels == 2 ? SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT : 0);
        format.SubFormat = kFloatSubtype;
        CoTaskMemFree(mixFormat);
        const UINT32 channels = format.Format.nChannels;

        hr = client->Initialize(AUDCLNT_SHAREMODE_SHARED,
                                AUDCLNT_STREAMFLAGS_EVENTCALLBACK | AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM
                                    | AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY,
                                kBufferDuration, 0, &format.Format, &kRoomMixSessionGuid);
        if (SUCCEEDED(hr))
            hr = client->SetEventHandle(m_ready);
        UINT32 frames = 0;
        if (SUCCEEDED(hr))
            hr = client->GetBufferSize(&frames);
        if (SUCCEEDED(hr))
            hr = client->GetService(__uuidof(IAudioRenderClient), render.outVoid());
        BYTE *data = nullptr;
        int targetMs = output_queue::kStartMs;
        UINT32 target = std::min(frames, UINT32(targetMs) * kFramesPerMs);
        // Silence first, so that the first period does not start empty.
        if (SUCCEEDED(hr))
            hr = render->GetBuffer(target, &data);
        if (SUCCEEDED(hr))
            hr = render->ReleaseBuffer(target, AUDCLNT_BUFFERFLAGS_SILENT);
        if (SUCCEEDED(hr)) {
            ComPtr<IAudioSessionControl> session;
            if (SUCCEEDED(client->GetService(__uuidof(IAudioSessionControl), session.outVoid())))
                session->SetDisplayName(L"Voix de la salle", nullptr);
            hr = client->Start();
        }
        if (FAILED(hr)) {
            if (!m_reported)
                debug::line(lcVoice(), QStringLiteral("Voix de la salle : sortie audio refusée (%1).").arg(hex(hr)));
            return hr;
        }
        if (!m_reported) {
            m_reported = true;
            m_started.set_value(true);
        }

        std::vector<qint16> mono(frames); // the only allocation, once per stream
        const HANDLE events[] = {m_ready, m_wake};
        // When what the service holds runs out, if we write nothing more.
        const auto playable = [](UINT32 frames) { return std::chrono::microseconds(qint64(frames) * 1000 / kFramesPerMs); };
        auto dryAt = std::chrono::steady_clock::now() + playable(target);
        while (!m_stop) {
            const DWORD woke = WaitForMultipleObjects(2, events, FALSE, 200);
            if (m_stop || woke == WAIT_FAILED)
                break;
            UINT32 padding = 0;
            hr = client->GetCurrentPadding(&padding);
            if (FAILED(hr))
                break;
            // Ran dry since the last wake: the service says so (nothing left to play), or we
            // slept past the end of what it held (Wine keeps its count meanwhile).
            const auto now = std::chrono::steady_clock::now();
            const bool ranDry = padding == 0 || now > dryAt + std::chrono::milliseconds(2);
            if (ranDry) {
                targetMs = output_queue::grownAfterRunningDry(targetMs);
                target = std::min(frames, UINT32(targetMs) * kFramesPerMs);
            }
            const UINT32 writable = target > padding ? target - padding : 0;
            dryAt = now + playable(padding + writable);
            if (writable == 0)
                continue;
            hr = render->GetBuffer(writable, &data);
            if (FAILED(hr))
                break;
            m_mix->pull(mono.data(), int(writable));
            // Mono into the front pair (or the one channel); the other speakers stay silent.
            auto *out = reinterpret_cast<float *>(data);
            for (UINT32 i = 0; i < writable; ++i) {
                const float v = float(mono[i]) / 32768.0f;
                for (UINT32 c = 0; c < channels; ++c)
                    out[i * channels + c] = c < 2 ? v : 0.0f;
            }
            hr = render->ReleaseBuffer(writable, 0);
            if (FAILED(hr))
                break;
        }
        client->Stop();
        return m_stop ? S_OK : hr;
    }

    const std::shared_ptr<RemoteAudioMix> m_mix;
    const QString m_endpointId;
    const HANDLE m_ready; // the audio service asks for more
    const HANDLE m_wake;  // closing
    std::atomic<bool> m_stop{false};
    std::promise<bool> m_started;
    std::thread m_thread;
    // Render thread only.
    bool m_reported = false;
};

} // namespace

std::unique_ptr<RemoteAudioOutput> openRemoteAudioOutput(std::shared_ptr<RemoteAudioMix> mix, const QString &outputName)
{
    if (!mix)
        return nullptr;
    auto output = std::make_unique<WasapiRemoteAudioOutput>(std::move(mix), outputName);
    if (!output->open())
        return nullptr;
    return output;
}

bool remoteAudioOutputAvailable()
{
    return true;
}

} // namespace twc
