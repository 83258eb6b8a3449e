#pragma once

// The tests' one door into the private fields of the page state and its parts: setting up
// a state that an operation then starts from, and reading what has no public accessor.

#include "backend/event_session.h"
#include "game/luanti_game.h"
#include "page/launcher_home_page_state.h"
#include "voice/session/voice_session.h"
#include "voice/devices/audio_devices.h"
#include "voice/room/room_panel.h"

#include <QTimer>

namespace twc {

struct PageStateTestAccess {
    static QCoro::Task<> save(LauncherHomePageState &s) { return s.saveLocalConfig(); }
    static QCoro::Task<> loadLocalConfig(LauncherHomePageState &s) { return s.loadLocalConfig(); }

    static void setStatus(LauncherHomePageState &s, const QString &text) { s.m_statusMessage = text; }
    static void setVoiceStatus(LauncherHomePageState &s, const QString &text) { s.m_voice->m_voiceStatus = text; }
    static void setAutoConnectVoice(LauncherHomePageState &s, bool on) { s.m_voice->m_autoConnectVoice = on; }
    static void setLuantiPort(LauncherHomePageState &s, qint64 port) { s.m_game->m_luantiPort = port; }

    // A session in `phase`, in the room "lobby" where it has one; `client`: a room client is held.
    static void setVoice(LauncherHomePageState &s, bool client, voicechat::VoicePhase phase, bool microphone)
    {
        VoiceSession &v = *s.m_voice;
        if (client && !v.m_voiceRoom)
            v.m_voiceRoom = std::shared_ptr<VoiceRoomClient>(v.m_deps.voice->createRoomClient());
        if (!client)
            v.m_voiceRoom.reset();
        using Phase = voicechat::VoicePhase;
        const bool inRoom = phase == Phase::Joined || phase == Phase::Reconnecting || phase == Phase::Switching;
        v.m_state = {phase, inRoom ? std::optional<QString>(QStringLiteral("lobby")) : std::nullopt};
        v.m_microphone.chosen = microphone;
        v.requestRepaint();
    }
    static void setSpeechWithdrawn(LauncherHomePageState &s, bool withdrawn)
    {
        s.m_voice->m_microphone.speechWithdrawn = withdrawn;
        s.m_voice->requestRepaint();
    }
    static void setRoom(LauncherHomePageState &s, std::shared_ptr<VoiceRoomClient> room) { s.m_voice->m_voiceRoom = std::move(room); }
    static std::shared_ptr<VoiceRoomClient> room(const LauncherHomePageState &s) { return s.m_voice->m_voiceRoom; }
    // The session takes the client as a join does: it follows the room's changes and its
    // loss. For tests and benchmarks of what happens during a call, without the backend.
    static void joinWith(LauncherHomePageState &s, std::shared_ptr<VoiceRoomClient> client, const QString &room)
    {
        VoiceSession &v = *s.m_voice;
        v.adoptVoiceClient(std::move(client));
        v.m_state = {voicechat::VoicePhase::Joined, room};
        v.requestRepaint();
    }

    static void setDevices(LauncherHomePageState &s, QList<AudioDevice> inputs, QList<AudioDevice> outputs,
                           std::optional<QString> input, std::optional<QString> output)
    {
        s.m_audioDevices->m_inputDevices = std::move(inputs);
        s.m_audioDevices->m_outputDevices = std::move(outputs);
        setSelectedDevices(s, std::move(input), std::move(output));
        s.m_audioDevices->requestRepaint();
    }
    static void setSelectedDevices(LauncherHomePageState &s, std::optional<QString> input, std::optional<QString> output)
    {
        s.m_audioDevices->m_selectedInputDeviceId = std::move(input);
        s.m_audioDevices->m_selectedOutputDeviceId = std::move(output);
    }

    static void startTimer(LauncherHomePageState &s) { s.m_voice->m_presenceTimer.start(2000); }
    static QTimer *timer(LauncherHomePageState &s) { return &s.m_voice->m_presenceTimer; }

    // Values unlike the defaults, so that a step that writes where it must not shows.
    static void presetEarlierValues(LauncherHomePageState &s)
    {
        s.m_statusMessage = QStringLiteral("Avant");
        EventSession &session = *s.m_session;
        session.m_eventName = QStringLiteral("Ancien événement");
        session.m_userLabel = QStringLiteral("Ancien");
        session.m_eventId = 77;
        s.m_voice->m_luantiRoom = QStringLiteral("event_77_lobby");
        LuantiGame &game = *s.m_game;
        game.m_luantiHost = QStringLiteral("ancien.hote");
        game.m_luantiPort = 30077;
        game.m_hostField->setText(QStringLiteral("ancien.hote"));
        game.m_portField->setText(QStringLiteral("30077"));
        game.m_playerNameField->setText(QStringLiteral("ancien"));
        game.m_passwordField->setText(QStringLiteral("ancien-mdp"));
        s.m_voice->m_autoConnectVoice = false;
        s.m_voice->m_presenceStatus = QStringLiteral("Présence avant");
        s.m_voice->m_voiceStatus = QStringLiteral("Voix avant");
    }
};

} // namespace twc
