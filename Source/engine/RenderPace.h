#pragma once

#include <cstdint>

// Tells a host that renders faster than real time from one that plays in it,
// from the audio handed over against the time that passed. Until a stream has
// played in real time for a while it counts as ahead: a late partition is then
// waited for, which a real-time host only ever meets when it is overloaded anyway.
// Some hosts (Ardour's export among them) render far faster than real time
// without saying so.
class RenderPace
{
public:
    static constexpr double aheadSeconds = 0.05;
    static constexpr double provingSeconds = 1.0;

    void restart() noexcept { started = false; }
    // Called once per block, before it is processed.
    void update (std::int64_t samplesSoFar, double sampleRate, double nowSeconds) noexcept;
    bool isAhead() const noexcept { return ahead; }

    // The monotonic clock update is meant to be given, in seconds.
    static double now() noexcept;

private:
    bool started = false, ahead = true, proven = false;
    double streakWall = 0.0, streakHanded = 0.0, anchorWall = 0.0, anchorHanded = 0.0;
};
