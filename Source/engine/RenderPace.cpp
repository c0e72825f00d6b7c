#include "RenderPace.h"

#include <chrono>

double RenderPace::now() noexcept
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

void RenderPace::update (std::int64_t samplesSoFar, double sampleRate, double nowSeconds) noexcept
{
    const double handed = (double) samplesSoFar / sampleRate;
    if (! started)
    {
        started = true;
        proven = false;
        ahead = true;
        streakWall = anchorWall = nowSeconds;
        streakHanded = anchorHanded = handed;
        return;
    }
    if (! proven)
    {
        // Real time is proven by a second of wall-clock time in which the host
        // never ran ahead; running ahead starts the second again.
        if ((handed - streakHanded) - (nowSeconds - streakWall) > aheadSeconds)
            streakWall = nowSeconds, streakHanded = handed;
        else if (nowSeconds - streakWall >= provingSeconds)
            proven = true, anchorWall = streakWall, anchorHanded = streakHanded;
        ahead = ! proven;
        return;
    }
    const double aheadBy = (handed - anchorHanded) - (nowSeconds - anchorWall);
    ahead = aheadBy > aheadSeconds;
    if (aheadBy < -1.0)
        anchorWall = nowSeconds, anchorHanded = handed; // a host that paused: measure from now
}
