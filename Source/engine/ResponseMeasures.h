#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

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
};

// Where the response starts: its first sample within 20 dB of its peak.
int onset (const juce::AudioBuffer<float>& response);

Figures measure (const juce::AudioBuffer<float>& response, double rate);
} // namespace responseMeasures
