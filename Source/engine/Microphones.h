#pragma once

#include "IrRequest.h"

// The gains of one arrival at the two microphones of a receiver pair.
struct MicrophoneGains
{
    float left = 0.0f, right = 0.0f;
};

// An arrival of gain g at the angle psi (degrees, the calculator's arrival angle
// less 90), picked up by the XY or a mid/side pair of the given stereo width.
// Binaural is not a microphone pair: silence.
MicrophoneGains microphoneGains (Receiver receiver, float psi, float width, float g) noexcept;
