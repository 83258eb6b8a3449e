#pragma once

// The live voice stack that the page-level voice tests share: a private PulseAudio, a
// livekit-server, the HTTPS backend stand-in and the real engine, started in the order they
// need (the sound server before the engine opens audio), and what those tests do with it.

#include "support/page_fixture.h"
#include "support/voice/voice_stack.h"
#include "voice/engine/livekit_voice_facility.h"

#include <memory>

namespace twc::test::voice {

struct LiveVoice {
    PulseAudioDaemon pulse;
    LiveKitServer server;
    std::unique_ptr<HttpsTestServer> backend;
    std::shared_ptr<VoiceFacility> facility;

    // Empty once all of it runs; otherwise what is missing on this machine.
    QString start()
    {
        if (const QString missing = missingVoiceTools(); !missing.isEmpty())
            return missing;
        pulse.start();
        server.start();
        backend = std::make_unique<HttpsTestServer>();
        facility = makeLiveKitVoiceFacility();
        return {};
    }

    void stop()
    {
        facility.reset();
        server.stop();
        pulse.stop();
    }

    // The backend finds login in room (or absent) and hands out its access token, with the
    // display name given, if any.
    void scriptRoom(const QString &room, const QString &login, bool present = true, const QString &name = {})
    {
        const QString token = name.isEmpty() ? server.token(room, login) : server.namedToken(room, login, name);
        backend->script("/api/voice_presence_status.php", ScriptedReply::json(presenceJson(present, room)));
        backend->script("/api/livekit_token.php", ScriptedReply::json(tokenJson(server.url(), token, room, login)));
    }

    // A bot of LiveKit's SDK in room.
    std::unique_ptr<BotParticipant> botIn(const QString &room, const QString &identity, const QString &name = {})
    {
        auto bot = std::make_unique<BotParticipant>();
        bot->start();
        bot->join(server.url(), name.isEmpty() ? server.token(room, identity) : server.namedToken(room, identity, name));
        return bot;
    }

    // A page on this backend and engine.
    std::unique_ptr<PageFixture> page() const { return std::make_unique<PageFixture>(backend->baseUrl(), facility); }

    // A room client of this engine in room as identity, its microphone published.
    std::shared_ptr<VoiceRoomClient> joinedClient(const QString &room, const QString &identity)
    {
        std::shared_ptr<VoiceRoomClient> client = facility->createRoomClient();
        await(client->connect(server.url(), server.token(room, identity)));
        await(client->setMicrophoneEnabled(true));
        return client;
    }
};

} // namespace twc::test::voice
