#pragma once

// What a microphone check concludes from the levels it has seen so far.

#include <QtGlobal>

#include <optional>

namespace twc {

// Where a level meter's bar stands: 0 at -60 dBFS or below (a quiet room's noise), 1 at
// 0 dBFS, in a straight line of decibels between, as loudness is heard.
double levelBarPosition(double dbfs);

class MicrophoneCheckJudge {
public:
    static constexpr double kSpeechDbfs = -30.0;  // above: speech reaches the microphone
    static constexpr double kSilenceDbfs = -50.0; // below: nothing is captured
    static constexpr qint64 kSilenceMs = 3000;
    static constexpr qint64 kLimitMs = 10000;

    enum class State { Listening, Silent, Heard, TooQuiet };

    // elapsedMs since the device opened; level in dBFS, or nullopt when only time passed.
    // Heard and TooQuiet are final; Heard comes as soon as a level passes kSpeechDbfs,
    // Silent after kSilenceMs below kSilenceDbfs (and leaves with the next sound), and at
    // kLimitMs a check that heard nothing ends Silent or TooQuiet.
    State observe(qint64 elapsedMs, std::optional<double> dbfs);
    State state() const { return m_state; }
    bool finished() const { return m_finished; }

private:
    State m_state = State::Listening;
    qint64 m_soundAt = 0; // last level at or above kSilenceDbfs, or the start
    bool m_finished = false;
};

} // namespace twc
