#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <vector>

// Room-acoustic figures of an impulse response as ISO 3382-1 defines them, per
// octave band from 125 Hz to 8 kHz, both channels' energies together. A figure
// the response cannot give (a decay that never falls far enough) is NaN.
namespace responseMeasures
{
inline constexpr int bands = 7;
inline constexpr std::array<double, bands> centres { 125.0, 250.0, 500.0, 1000.0, 2000.0, 4000.0, 8000.0 };

struct Band
{
    double t30 = 0.0, edt = 0.0, c50 = 0.0, c80 = 0.0; // seconds, seconds, dB, dB
};

struct Figures
{
    std::array<Band, bands> band {};
    double directToReverberant = 0.0; // dB: 2.5 ms either side of the peak against the rest
    // Each band's Schroeder curve in dB (0 at the onset), at evenly spaced
    // times from the onset to the response's end; empty unless asked for.
    std::array<std::vector<float>, bands> decayDb {};
    double decaySeconds = 0.0; // the time the curves span

    // Early decay and reverberation time as one figure: the mean of 500 Hz and 1 kHz.
    double midT30() const { return 0.5 * (band[2].t30 + band[3].t30); }
    double midEdt() const { return 0.5 * (band[2].edt + band[3].edt); }
};

// Where the response starts: its first sample within 20 dB of its peak.
int onset (const juce::AudioBuffer<float>& response);

Figures measure (const juce::AudioBuffer<float>& response, double rate, int curvePoints = 0);
} // namespace responseMeasures
