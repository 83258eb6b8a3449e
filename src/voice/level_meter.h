#pragma once

// The microphone level check, straight from the system's sound service: it never goes
// through the voice engine, so nothing can be published, and closing it closes the device.

#include "state/platform.h"

#include <atomic>
#include <memory>

class QThread;

namespace twc {

// A meter that reads its device on a thread of its own until closed. A subclass's
// destructor calls close(), so that run() never outlives the subclass.
class ThreadedLevelMeter : public MicrophoneLevelMeter {
public:
    void close() override;

protected:
    void start();
    // On the meter's thread: reads until stopping() turns true.
    virtual void run() = 0;
    bool stopping() const { return m_stop; }
    // From the meter's thread: delivered on the UI thread, dropped once the meter is gone.
    void report(double dbfs);
    void reportFailure(const QString &description);

private:
    QThread *m_thread = nullptr;
    std::atomic<bool> m_stop{false};
};

// Opens the input the system names (empty: the system default) and reports its peak
// level about twenty times a second. Throws twc::Failure when the platform has no check.
std::unique_ptr<MicrophoneLevelMeter> openSystemLevelMeter(const QString &inputName);

// Peak of signed 16-bit samples in dBFS, -100 for digital silence.
double peakDbfs(const qint16 *samples, qsizetype count);

} // namespace twc
