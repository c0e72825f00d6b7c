#pragma once

#include "engine/IrRequest.h"

namespace testrooms
{
// The default room of the parameters, as a request.
inline IrBoxCalculatorParams defaultRoom (double rate = 44100.0)
{
    IrBoxCalculatorParams p;
    p.roomX = 3.0f, p.roomY = 4.7f;
    p.listenerX = 0.5f * 3.0f, p.listenerY = 0.25f * 4.7f;
    p.sourceX = 0.5f * 3.0f, p.sourceY = 0.75f * 4.7f;
    p.damping = 0.05f, p.hfDamping = 0.1f, p.reverbType = 1, p.stereoWidth = 0.5f;
    p.sampleRate = rate;
    return p;
}

// The longest response there is: the largest room, the least damping, binaural.
inline IrBoxCalculatorParams largestRoom (double rate = 44100.0)
{
    auto p = defaultRoom (rate);
    p.roomX = p.roomY = 10.0f;
    p.listenerX = 2.0f, p.listenerY = 3.0f, p.sourceX = 7.0f, p.sourceY = 8.0f;
    p.damping = 0.005f;
    p.reverbType = 3;
    return p;
}
} // namespace testrooms
