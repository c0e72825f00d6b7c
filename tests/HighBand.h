#pragma once

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>

namespace testhelpers
{
// Peak of the output above 12 kHz (a 4th-order Butterworth high-pass) from sample
// `from` on, in dBFS: a 300 Hz sine has nothing there, so whatever is there is a step.
inline double highBandPeakDb (const juce::AudioBuffer<float>& out, double rate, int from)
{
    double peak = 0.0;
    for (int ch = 0; ch < out.getNumChannels(); ++ch)
    {
        juce::dsp::IIR::Filter<float> first, second;
        first.coefficients = juce::dsp::IIR::Coefficients<float>::makeHighPass (rate, 12000.0f, 0.5411961f);
        second.coefficients = juce::dsp::IIR::Coefficients<float>::makeHighPass (rate, 12000.0f, 1.3065630f);
        for (int i = 0; i < out.getNumSamples(); ++i)
        {
            const float y = second.processSample (first.processSample (out.getSample (ch, i)));
            if (i >= from)
                peak = std::max (peak, (double) std::abs (y));
        }
    }
    return juce::Decibels::gainToDecibels (peak, -200.0);
}

// A -6 dBFS 300 Hz sine, faded in over its first 50 ms so that its own start is no step.
inline float quietSine (juce::int64 n, double rate)
{
    const double t = (double) n / rate;
    return 0.5f * (float) (std::sin (2.0 * juce::MathConstants<double>::pi * 300.0 * t) * std::min (1.0, t / 0.05));
}
} // namespace testhelpers
