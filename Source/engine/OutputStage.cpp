#include "OutputStage.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>

void HighPass::prepare (double sampleRate, double frequency)
{
    // JUCE's second-order Butterworth design, normalised by a0.
    const auto c = juce::dsp::IIR::ArrayCoefficients<double>::makeHighPass (sampleRate, frequency);
    b0 = c[0] / c[3];
    b1 = c[1] / c[3];
    b2 = c[2] / c[3];
    a1 = c[4] / c[3];
    a2 = c[5] / c[3];
}

void HighPass::process (float* samples, int numSamples) noexcept
{
    double z1 = s1, z2 = s2;
    for (int i = 0; i < numSamples; ++i)
    {
        const double x = samples[i];
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        samples[i] = (float) y;
    }
    // Denormal-sized state would only cost time; a state that is not a number
    // (from a sample that was not) would ring for ever: both start again at rest.
    if (! (std::isfinite (z1) && std::isfinite (z2)))
        z1 = z2 = 0.0;
    s1 = std::abs (z1) < 1e-30 ? 0.0 : z1;
    s2 = std::abs (z2) < 1e-30 ? 0.0 : z2;
}

//==============================================================================
void SafetyCeiling::prepare (double sampleRate) noexcept
{
    ceiling = std::pow (10.0f, ceilingDecibels / 20.0f);
    // The envelope falls by 60 dB in 100 ms once the peak has passed.
    release = (float) std::pow (0.001, 1.0 / (0.1 * juce::jmax (1.0, sampleRate)));
    envelope = 0.0f;
}

void SafetyCeiling::process (float* left, float* right, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        // Every comparison with NaN is false: what is not a finite number is silence.
        if (! std::isfinite (left[i]))
            left[i] = 0.0f;
        if (! std::isfinite (right[i]))
            right[i] = 0.0f;
        const float peak = std::max (std::abs (left[i]), std::abs (right[i]));
        envelope = std::max (peak, envelope * release);
        if (envelope > ceiling)
        {
            const float gain = ceiling / envelope;
            left[i] *= gain;
            right[i] *= gain;
        }
    }
}
