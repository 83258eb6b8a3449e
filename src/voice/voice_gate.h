#pragma once

// Voice activation: the microphone goes to the room while the player speaks, and nothing
// goes between, so the engine encodes and sends nothing either. Decided 10 ms frame by
// frame from the level of what would be sent (echo and noise already taken out):
// kOpenFrames frames in a row at or above the player's threshold open the gate; it stays
// open kHoldFrames after the last such frame (a word's end, the pause between two words),
// and opening sends first the kLeadFrames frames held before it (a word's start, quieter
// than its middle), so that the gate cuts no syllable.
//
// Threading: one thread (the capture's).

#include <QtGlobal>

#include <array>
#include <optional>

namespace twc {

class VoiceGate {
public:
    static constexpr int kFrameSamples = 480; // 10 ms at 48 kHz, mono
    static constexpr int kHoldFrames = 35;
    static constexpr int kLeadFrames = 3;
    // Loud frames in a row that open a closed gate: a click, or the echo canceller's
    // leftover at the start of the room's words, is shorter than a syllable.
    static constexpr int kOpenFrames = 2;

    // The peak level in dBFS from which a frame opens the gate; none: every frame is sent.
    // Changing it closes the gate: the next frame decides anew.
    void setThreshold(std::optional<double> dbfs);
    std::optional<double> threshold() const { return m_threshold; }
    bool open() const { return m_holdLeft > 0; }

    // frame: count samples to send if the gate lets them through; peakDbfs: its level.
    // Calls send(samples, count) for every frame to send now, in the order they were
    // recorded: the held lead first when the gate opens.
    template <class Send>
    void push(const qint16 *frame, int count, double peakDbfs, Send &&send)
    {
        if (!m_threshold) {
            send(frame, count);
            return;
        }
        const bool loud = peakDbfs >= *m_threshold;
        m_loudRun = loud ? m_loudRun + 1 : 0;
        if (loud && (m_holdLeft > 0 || m_loudRun >= kOpenFrames)) {
            if (m_holdLeft == 0) {
                for (int i = 0; i < m_leadCount; ++i) {
                    const Frame &held = m_lead[std::size_t((m_leadNext + kLeadFrames - m_leadCount + i) % kLeadFrames)];
                    send(held.data(), kFrameSamples);
                }
                m_leadCount = 0;
            }
            m_holdLeft = kHoldFrames + 1;
        }
        if (m_holdLeft > 0) {
            --m_holdLeft;
            send(frame, count);
            return;
        }
        hold(frame, count);
    }

private:
    using Frame = std::array<qint16, kFrameSamples>;
    void hold(const qint16 *frame, int count);

    std::optional<double> m_threshold;
    int m_holdLeft = 0; // frames still sent, this one included, after the last loud one
    int m_loudRun = 0;  // loud frames in a row, this one included
    std::array<Frame, kLeadFrames> m_lead{};
    int m_leadNext = 0;  // where the next held frame goes
    int m_leadCount = 0; // frames held, the newest just before m_leadNext
};

} // namespace twc
