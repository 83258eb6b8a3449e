#pragma once

// The rooms' remote sound, played through our own mix so that each participant has a
// volume of their own: each remote track reaches the mix as a stream of decoded frames.
// The engine opens no device, so the mix is the only way the room is heard.
//
// One per process. Lives on the UI thread; the mix itself is fed from the engine's threads.

#include "voice/remote_mix.h"

#include <QString>

#include <memory>

namespace twc {
class RemoteAudioOutput;
}

namespace twc::engine {

class RoomSound : public std::enable_shared_from_this<RoomSound> {
public:
    static std::shared_ptr<RoomSound> shared();
    ~RoomSound();

    const std::shared_ptr<RemoteAudioMix> &mix() const { return m_mix; }
    // Whether this platform has an output for the mix at all.
    static bool platformHasOutput();

    // A room holds the output while it is joined; the output opens with the first hold, on
    // the output named (empty: the system's default), and closes with the last one. Null
    // when the output cannot open: the room is then not heard.
    std::shared_ptr<void> hold(const QString &outputName);

private:
    RoomSound();
    void release();

    std::shared_ptr<RemoteAudioMix> m_mix;
    std::unique_ptr<RemoteAudioOutput> m_output;
    int m_holders = 0;
};

} // namespace twc::engine
