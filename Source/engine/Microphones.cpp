/*
 * Turns one arrival's gain and angle into left and right gains for a stereo pair, each a closed
 * form in the angle. XY is two cardioids of 0.5 g (1 + cos) aimed ±45·width degrees apart.
 * Mid/side adds a width-scaled sine side to a cardioid or omni mid. Binaural leaves both gains at
 * zero.
 */
#include "Microphones.h"

#include <juce_dsp/juce_dsp.h>

namespace
{
using Approx = juce::dsp::FastMathApproximations;
constexpr float degreesToRadians = 0.017453292f;
} // namespace

MicrophoneGains microphoneGains (Receiver receiver, float psi, float width, float g) noexcept
{
    MicrophoneGains gains;
    switch (receiver)
    {
        case Receiver::xy:
        {
            // At psi 0 and width 1 both channels get 0.5 g (1 + cos 45°) ≈ 0.854 g.
            const float cosLeft = 1.0f + Approx::cos ((psi + 45.0f * width) * degreesToRadians);
            const float cosRight = 1.0f + Approx::cos ((psi - 45.0f * width) * degreesToRadians);
            gains.left = (float) (0.5 * (double) g * (double) cosLeft);
            gains.right = (float) (0.5 * (double) g * (double) cosRight);
            break;
        }
        case Receiver::msCardioid:
        {
            const float psiRad = psi * degreesToRadians;
            const double mid = 0.5 * (1.0 + (double) Approx::cos (psiRad));
            const float side = width * Approx::sin (psiRad);
            gains.left = (float) ((double) g * (mid - (double) side));
            gains.right = (float) ((double) g * (mid + (double) side));
            break;
        }
        case Receiver::msOmni:
        {
            const float side = width * Approx::sin (psi * degreesToRadians);
            gains.left = g * (1.0f - side);
            gains.right = g * (1.0f + side);
            break;
        }
        case Receiver::binaural:
            break;
    }
    return gains;
}
