// The engine's event and response messages as the converter reads them. Engine bytes
// are outside input too: a newer engine may send what we do not know.
// Input: the first byte picks event or response; the rest is the message.

#include "fuzz_check.h"
#include "state/failure.h"
#include "voice/engine/engine_messages.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    if (data[0] & 1) {
        const twc::engine::Event event = twc::engine::decodeEvent(data + 1, size - 1);
        if (event.kind == twc::engine::Event::Kind::ConnectDone && !event.error)
            (void)event.connected.roomName.size();
        using Kind = twc::engine::Event::Kind;
        FUZZ_CHECK(event.isCallback() == (event.kind == Kind::ConnectDone || event.kind == Kind::DisconnectDone
                                          || event.kind == Kind::PublishDone || event.kind == Kind::SessionStatsDone
                                          || event.kind == Kind::ScenarioDone),
                   "isCallback disagrees with the kind");
    } else {
        try {
            const twc::engine::Response response =
                twc::engine::decodeResponse(QByteArray(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1)));
            (void)response.devices.playout.size();
        } catch (const twc::Failure &) {
            // Not a response: the caller turns that into a voice failure.
        }
    }
    return 0;
}
