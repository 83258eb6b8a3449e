#pragma once

// When the microphone is cut because the game the launcher started has closed. Pure: the
// caller passes each accepted presence reply, whether that game has ended, and the time.
//
// - While that game runs (or none was started) an absence changes nothing.
// - Once it has ended, the player counts as gone from the earlier of the moment the end
//   was seen and the start of the absence. The game server may still list a game that
//   crashed or was killed until its own timeout: a "present" that no absence has
//   followed since the end is that stale listing, not the player.
// - Gone for kHoldAfterMs: Hold, once per absence; the player may turn the microphone back
//   on and stays heard.
// - A presence after an absence (the game again, or one started by hand): Release when the
//   hold was given; a later absence holds again.
// - A new launch starts afresh.

#include <QtGlobal>

#include <optional>

namespace twc::voicechat {

class ClosedGameHold {
public:
    static constexpr qint64 kHoldAfterMs = 10000;
    enum class Step { Nothing, Hold, Release };

    Step presence(bool present, bool gameEnded, qint64 nowMs);
    void launched() { *this = ClosedGameHold(); }

private:
    std::optional<qint64> m_endSeenMs;
    std::optional<qint64> m_absentSinceMs;
    bool m_absentSinceEnd = false;
    bool m_presentSinceEnd = false;
    bool m_spent = false; // this absence's hold was given
};

} // namespace twc::voicechat
