#pragma once

// What the voice session asks of the audio devices. The devices implement it.

#include <QCoro/QCoroTask>

namespace twc {

class CallDevices {
public:
    // Lists the system's devices again; the saved choices apply to the new lists.
    virtual QCoro::Task<> loadAudioDevices() = 0;
    // A join's last step: lists the devices unless the lists follow the system, then gives
    // the choices to the call's client.
    virtual QCoro::Task<> prepareCall() = 0;
    // The system's sound server is gone.
    virtual bool soundServerLost() const = 0;
    // The sound server came back after a loss, and no room has been joined since.
    virtual bool soundServerReturned() const = 0;
    // A room was joined.
    virtual void callJoined() = 0;

protected:
    ~CallDevices() = default;
};

} // namespace twc
