// The voice's microphone on PulseAudio: a recording stream of 10 ms fragments, read on
// its own thread. Windows has its own in microphone_capture_win.cpp.

#include "voice/microphone_capture.h"

#include "state/failure.h"

#if defined(TWC_HAVE_PULSE)

#include <pulse/error.h>
#include <pulse/simple.h>

#include <atomic>
#include <thread>

namespace twc {
namespace {

class PulseCapture final : public MicrophoneCapture {
public:
    PulseCapture(pa_simple *stream, Frames frames, Failed failed)
        : m_stream(stream)
        , m_frames(std::move(frames))
        , m_failed(std::move(failed))
        , m_thread([this] { run(); })
    {
    }

    ~PulseCapture() override
    {
        m_stop = true;
        m_thread.join();
        pa_simple_free(m_stream);
    }

private:
    void run()
    {
        qint16 frame[kFrameSamples];
        int error = 0;
        while (!m_stop) {
            if (pa_simple_read(m_stream, frame, sizeof frame, &error) < 0) {
                m_failed(QString::fromUtf8(pa_strerror(error)));
                return;
            }
            m_frames(frame, kFrameSamples);
        }
    }

    pa_simple *m_stream;
    Frames m_frames;
    Failed m_failed;
    std::atomic<bool> m_stop{false};
    std::thread m_thread; // last: it starts once the rest is in place
};

} // namespace

std::unique_ptr<MicrophoneCapture> MicrophoneCapture::open(const QString &inputName, Frames frames, Failed failed)
{
    const pa_sample_spec format{PA_SAMPLE_S16LE, kSampleRate, 1};
    pa_buffer_attr attr{};
    attr.maxlength = uint32_t(-1);
    attr.fragsize = kFrameSamples * sizeof(qint16);
    int error = 0;
    const QByteArray device = inputName.toUtf8();
    pa_simple *stream = pa_simple_new(nullptr, "Tarnwick Dudevod", PA_STREAM_RECORD,
                                      device.isEmpty() ? nullptr : device.constData(), "Voix", &format, nullptr,
                                      &attr, &error);
    if (!stream)
        throw AudioUnavailable(QStringLiteral("Audio du système (ouverture du micro) : %1")
                                   .arg(QString::fromUtf8(pa_strerror(error))));
    return std::make_unique<PulseCapture>(stream, std::move(frames), std::move(failed));
}

} // namespace twc

#elif !defined(Q_OS_WIN)

namespace twc {

std::unique_ptr<MicrophoneCapture> MicrophoneCapture::open(const QString &, Frames, Failed)
{
    throw AudioUnavailable(QStringLiteral("Audio du système indisponible sur ce système."));
}

} // namespace twc

#endif
