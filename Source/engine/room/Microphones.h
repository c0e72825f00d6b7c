#pragma once

#include "engine/IrRequest.h"

#include <utility>

// The gains of one arrival at the two microphones of a receiver pair.
struct MicrophoneGains
{
    float left = 0.0f, right = 0.0f;
};

// An arrival of gain g at the angle psi (degrees, the calculator's arrival angle
// less 90), picked up by the XY or a mid/side pair of the given stereo width.
// Binaural is not a microphone pair: silence.
MicrophoneGains microphoneGains (Receiver receiver, float psi, float width, float g) noexcept;

// The same pair for an arrival from any direction: psi as above, elevation in
// radians above the horizontal plane the microphones' axes lie in. Left, right.
std::pair<double, double> microphoneGains3d (Receiver receiver, double psi, double elevation, double width, double g) noexcept;
