// The level meter on Windows: a shared-mode WASAPI capture on its own thread, closed with
// the meter.

#include "voice/level_meter.h"

#include "state/failure.h"
#include "voice/platform/windows/com_ptr.h"
#include "voice/platform/windows/endpoint.h"

#include <QElapsedTimer>

#include <windows.h>
#include <audioclient.h>
#include <mmdeviceapi.h>

#include <cmath>
#include <vector>

namespace twc {
namespace {

class WasapiLevelMeter final : public ThreadedLevelMeter {
public:
    // Starting the thread comes last, once m_endpointId is set, since measure() reads it from
    // there.
    explicit WasapiLevelMeter(QString endpointId)
        : m_endpointId(std::move(endpointId))
    {
        start();
    }

    // Closed here and not left to the base class: run() and m_endpointId belong to this object and
    // are gone once its destructor has finished.
    ~WasapiLevelMeter() override { close(); }

private:
    void run() override
    {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        measure();
        CoUninitialize();
    }

    // Within COM on the meter's thread: every object is released before it ends.
    void measure()
    {
        ComPtr<IMMDevice> device;
        ComPtr<IAudioClient> client;
        ComPtr<IAudioCaptureClient> capture;
        WAVEFORMATEX *format = nullptr;
        // Each step runs only if the one before succeeded, so hr ends up holding the first
        // failure, which is the code reported below.
        HRESULT hr = openEndpoint(eCapture, m_endpointId, device);
        if (SUCCEEDED(hr))
            hr = device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, client.outVoid());
        if (SUCCEEDED(hr))
            hr = client->GetMixFormat(&format);
        // 200 ms of buffer in the device's own format (32-bit float in shared mode).
        if (SUCCEEDED(hr))
            hr = client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 2000000, 0, format, nullptr);
        if (SUCCEEDED(hr))
            hr = client->GetService(__uuidof(IAudioCaptureClient), capture.outVoid());
        if (SUCCEEDED(hr))
            hr = client->Start();
        if (FAILED(hr)) {
            reportFailure(QStringLiteral("micro non ouvert (0x%1)").arg(quint32(hr), 8, 16, QLatin1Char('0')));
        } else {
            const bool isFloat = format->wBitsPerSample == 32;
            double peak = -100.0;
            QElapsedTimer sinceReport;
            sinceReport.start();
            while (!stopping()) {
                // No buffer event is used: the stream is polled every 20 ms, well within its 200
                // ms of buffer. This sleep also bounds how soon a stop request is noticed.
                Sleep(20);
                UINT32 packet = 0;
                // Several packets may have gathered during the sleep; all are drained before the
                // next one.
                while (SUCCEEDED(capture->GetNextPacketSize(&packet)) && packet > 0) {
                    BYTE *data = nullptr;
                    UINT32 frames = 0;
                    DWORD flags = 0;
                    if (FAILED(capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr)))
                        break;
                    // Samples are interleaved, so the loop covers all channels and the loudest one
                    // sets the level.
                    const UINT32 samples = frames * format->nChannels;
                    // With the silent flag the buffer's contents are to be ignored; the packet
                    // then leaves peak unchanged but must still be released.
                    if (!(flags & AUDCLNT_BUFFERFLAGS_SILENT)) {
                        float top = 0;
                        for (UINT32 i = 0; i < samples; ++i) {
                            const float v = isFloat ? reinterpret_cast<const float *>(data)[i]
                                                    : reinterpret_cast<const qint16 *>(data)[i] / 32768.0f;
                            top = std::max(top, std::fabs(v));
                        }
                        // Full scale is 0 dB: a 16-bit sample of -16384 becomes 0.5, about -6 dB.
                        // Zero has no finite logarithm and is left out; quieter values stop at
                        // -100.
                        if (top > 0)
                            peak = std::max(peak, std::max(-100.0, 20.0 * std::log10(double(top))));
                    }
                    capture->ReleaseBuffer(frames);
                }
                // The peak is kept across polls until 50 ms have passed, so usually over three of
                // them. It then restarts at the floor, and a window without sound reports -100.
                if (sinceReport.elapsed() >= 50) {
                    report(peak);
                    peak = -100.0;
                    sinceReport.restart();
                }
            }
            client->Stop();
        }
        // Outside both branches, because the format is already allocated when a later step such as
        // Initialize fails.
        if (format)
            CoTaskMemFree(format);
    }

    // Empty selects the default capture endpoint, through openEndpoint().
    QString m_endpointId;
};

} // namespace

// inputName is used as an endpoint id. An endpoint that cannot be opened does not give null here:
// the meter's thread reports it through reportFailure().
std::unique_ptr<MicrophoneLevelMeter> openSystemLevelMeter(const QString &inputName)
{
    return std::make_unique<WasapiLevelMeter>(inputName);
}

} // namespace twc
