// The voice's microphone on Windows: a shared-mode WASAPI capture that the system converts
// to 48 kHz mono 16-bit, read on its own thread at each buffer event.

#include "voice/microphone_capture.h"

#include "state/failure.h"
#include "voice/platform/windows/audio_thread_priority.h"
#include "voice/platform/windows/com_ptr.h"
#include "voice/platform/windows/endpoint.h"

#include <windows.h>
#include <audioclient.h>
#include <mmdeviceapi.h>

#include <atomic>
#include <thread>
#include <vector>

#ifndef AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM
// Defined only where the toolchain's headers lack them.
#define AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM 0x80000000
#endif
#ifndef AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY
#define AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY 0x08000000
#endif

namespace twc {
namespace {

// The constructor returns only once the stream runs, and throws otherwise. After that, the
// capture's thread delivers frames and reports a loss by itself until the destructor stops it.
class WasapiCapture final : public MicrophoneCapture {
public:
    WasapiCapture(QString endpointId, Frames frames, Failed failed)
        : m_endpointId(std::move(endpointId))
        , m_frames(std::move(frames))
        , m_failed(std::move(failed))
    {
        // Opened on the capture's own thread (COM there), the outcome waited for here.
        HANDLE opened = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        m_thread = std::thread([this, opened] { run(opened); });
        WaitForSingleObject(opened, INFINITE);
        // The thread does not use the event again after signalling it, so it can be closed as soon
        // as the wait ends.
        CloseHandle(opened);
        if (FAILED(m_openResult)) {
            // A constructor that throws gets no destructor call, and destroying a thread that is
            // still joinable would terminate the program.
            m_thread.join();
            throw AudioUnavailable(QStringLiteral("Audio du système (ouverture du micro) : erreur 0x%1")
                                       .arg(quint32(m_openResult), 8, 16, QLatin1Char('0')));
        }
    }

    // Must not run from within m_frames or m_failed: both are called on the capture's thread,
    // which cannot join itself.
    ~WasapiCapture() override
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    void run(HANDLE opened)
    {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        {
            // The inner block gives the priority back before COM is left. If it was refused,
            // recording goes on without it.
            const AudioThreadPriority priority;
            record(opened);
        }
        CoUninitialize();
    }

    // Within COM on the capture's thread: every object is released before it ends.
    void record(HANDLE opened)
    {
        ComPtr<IMMDevice> device;
        ComPtr<IAudioClient> client;
        ComPtr<IAudioCaptureClient> capture;
        HANDLE ready = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        HRESULT hr = openEndpoint(eCapture, m_endpointId, device);
        if (SUCCEEDED(hr))
            hr = device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, client.outVoid());
        WAVEFORMATEX format{};
        format.wFormatTag = WAVE_FORMAT_PCM;
        format.nChannels = 1;
        format.nSamplesPerSec = kSampleRate;
        format.wBitsPerSample = 16;
        // One channel of 16 bits makes 2 bytes per frame, hence kSampleRate * 2 bytes per second:
        // 96,000 at 48 kHz.
        format.nBlockAlign = 2;
        format.nAvgBytesPerSec = kSampleRate * 2;
        // 40 ms of buffer; the system converts from the device's own format.
        if (SUCCEEDED(hr))
            hr = client->Initialize(AUDCLNT_SHAREMODE_SHARED,
                                    AUDCLNT_STREAMFLAGS_EVENTCALLBACK | AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM
                                        | AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY,
                                    400000, 0, &format, nullptr);
        // A stream initialised with EVENTCALLBACK refuses to start until it has its event handle.
        if (SUCCEEDED(hr))
            hr = client->SetEventHandle(ready);
        if (SUCCEEDED(hr))
            hr = client->GetService(__uuidof(IAudioCaptureClient), capture.outVoid());
        if (SUCCEEDED(hr))
            hr = client->Start();
        // Written before the event is set: the constructor reads it only after its wait, so a
        // plain HRESULT is enough. From SetEvent on, m_frames may be called even before open() has
        // returned to its caller.
        m_openResult = hr;
        SetEvent(opened);
        if (SUCCEEDED(hr)) {
            std::vector<qint16> pending;
            pending.reserve(kFrameSamples * 4);
            while (!m_stop) {
                // The timeout lets the loop see m_stop when no buffer event comes, so the
                // destructor waits about 100 ms at most for an idle stream.
                if (WaitForSingleObject(ready, 100) != WAIT_OBJECT_0)
                    continue;
                UINT32 packet = 0;
                HRESULT read = S_OK;
                // read tells the two ways out apart: success with an empty packet means everything
                // was drained, a failure means the stream is lost.
                while (SUCCEEDED(read = capture->GetNextPacketSize(&packet)) && packet > 0) {
                    BYTE *data = nullptr;
                    UINT32 frames = 0;
                    DWORD flags = 0;
                    if (FAILED(read = capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr)))
                        break;
                    const auto *samples = reinterpret_cast<const qint16 *>(data);
                    // Silent packets are written as zeros and not skipped, so that the frames keep
                    // their timing. With one channel, a frame is one sample.
                    for (UINT32 i = 0; i < frames; ++i)
                        pending.push_back((flags & AUDCLNT_BUFFERFLAGS_SILENT) ? 0 : samples[i]);
                    capture->ReleaseBuffer(frames);
                }
                // Reported once, since the loop ends here; samples still in pending are not
                // delivered.
                if (FAILED(read)) {
                    // The device went away (AUDCLNT_E_DEVICE_INVALIDATED) or the service stopped.
                    m_failed(QStringLiteral("micro perdu (0x%1)").arg(quint32(read), 8, 16, QLatin1Char('0')));
                    break;
                }
                // Packets need not match the frame size, so the remainder waits for the next
                // event. If kFrameSamples were 960, 2,000 pending samples would give two frames,
                // used would reach 1,920 and 80 would stay. The pointer given to m_frames holds
                // only during the call, because the erase moves the samples.
                std::size_t used = 0;
                for (; pending.size() - used >= std::size_t(kFrameSamples); used += kFrameSamples)
                    m_frames(pending.data() + used, kFrameSamples);
                pending.erase(pending.begin(), pending.begin() + std::ptrdiff_t(used));
            }
            client->Stop();
        }
        CloseHandle(ready);
    }

    QString m_endpointId;
    Frames m_frames;
    Failed m_failed;
    std::atomic<bool> m_stop{false};
    HRESULT m_openResult = E_FAIL;
    std::thread m_thread;
};

} // namespace

// Never returns null: a microphone that cannot be opened throws AudioUnavailable. Both callbacks
// run on the capture's thread, not the caller's.
std::unique_ptr<MicrophoneCapture> MicrophoneCapture::open(const QString &inputName, Frames frames, Failed failed)
{
    return std::make_unique<WasapiCapture>(inputName, std::move(frames), std::move(failed));
}

} // namespace twc
