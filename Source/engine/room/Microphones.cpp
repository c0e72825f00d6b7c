/*
 * Turns one arrival's direction and gain into left and right gains for the XY and the two mid/side
 * pairs. The horizontal version uses JUCE's fast cosine and sine approximations in float. The 3-D
 * version uses std::cos and std::sin in double, with every directional term scaled by the cosine
 * of the elevation. Binaural yields zero gains from both.
 */
#include "Microphones.h"

#include <juce_dsp/juce_dsp.h>

#include <cmath>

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
            // Two cardioids aimed 45·width degrees either side: 1 + cos, halved, is 1 on axis and
            // 0 opposite. At psi = -45 and width 1, left gets g and right gets 0.5·g.
            const float cosLeft = 1.0f + Approx::cos ((psi + 45.0f * width) * degreesToRadians);
            const float cosRight = 1.0f + Approx::cos ((psi - 45.0f * width) * degreesToRadians);
            gains.left = (float) (0.5 * (double) g * (double) cosLeft);
            gains.right = (float) (0.5 * (double) g * (double) cosRight);
            break;
        }
        case Receiver::msCardioid:
        {
            const float psiRad = psi * degreesToRadians;
            // A mid cardioid plus or minus a width-scaled figure-eight. At psi = 90 and width 1,
            // mid is 0.5 and side is 1, so left is -0.5·g and right is 1.5·g.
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

std::pair<double, double> microphoneGains3d (Receiver receiver, double psi, double elevation, double width, double g) noexcept
{
    constexpr double toRadians = 0.017453292519943295;
    // Only the horizontal component meets the pairs' axes. An arrival from straight overhead gives
    // XY 0.5·g in both channels and omni mid/side g in both.
    const double flat = std::cos (elevation);
    switch (receiver)
    {
        case Receiver::xy:
            return { 0.5 * g * (1.0 + flat * std::cos ((psi + 45.0 * width) * toRadians)),
                     0.5 * g * (1.0 + flat * std::cos ((psi - 45.0 * width) * toRadians)) };
        case Receiver::msCardioid:
        {
            const double mid = 0.5 * (1.0 + flat * std::cos (psi * toRadians)), side = width * flat * std::sin (psi * toRadians);
            return { g * (mid - side), g * (mid + side) };
        }
        case Receiver::msOmni:
        {
            const double side = width * flat * std::sin (psi * toRadians);
            return { g * (1.0 - side), g * (1.0 + side) };
        }
        case Receiver::binaural:
            break;
    }
    return { 0.0, 0.0 };
}
