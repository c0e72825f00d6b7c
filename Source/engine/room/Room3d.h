#pragma once

#include "engine/head/HrtfRing.h"
#include "engine/IrRequest.h"
#include "Materials.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <functional>
#include <vector>

// The 3-D room: a box of six surfaces, each with its own absorption per octave
// band, air absorption on every path, exact image sources up to a transition
// time and a diffuse tail after it.
namespace room3d
{
inline constexpr double speedOfSound = 343.0;
// The longest response the 3-D model makes.
inline constexpr double longestSeconds = 20.0;

using Bands = std::array<double, materials::bands>;

// Absorption of the surfaces: the walls at x = 0, x = X, y = 0, y = Y, then
// the floor and the ceiling.
std::array<materials::Absorption, 6> surfaceAbsorption (const IrBoxCalculatorParams& request);

// Reverberation time per band by Eyring's formula with the air's absorption.
Bands reverberationTimes (const IrBoxCalculatorParams& request);

// Where exact image sources give way to the diffuse tail, in seconds.
double transitionTime (const IrBoxCalculatorParams& request);

// One image source as the listener hears it.
struct Arrival
{
    double seconds = 0.0;
    Bands gain {}; // pressure, per band: distance, surfaces and air
    double azimuth = 0.0; // degrees from the nose, as the floor plan counts them
    double elevation = 0.0; // radians above the horizontal
    int reflections = 0;
};

// Every image source arriving before `until` seconds, the direct sound
// included if asked, in no particular order.
std::vector<Arrival> arrivals (const IrBoxCalculatorParams& request, double until, bool includeDirect);

// Frames of the reflections response until its slowest band has fallen by
// 100 dB, at most longestSeconds.
int reflectionsLength (const IrBoxCalculatorParams& request, int taps);
int directLength (const IrBoxCalculatorParams& request, int taps);

// Writes the direct sound alone, or the reflections (early images and the
// tail), into every sample of `out` (2 channels, its length as sized). shouldStop is asked now
// and then; a true answer leaves `out` incomplete.
void render (const IrBoxCalculatorParams& request, const HrtfRing& ring, int taps, bool direct,
             juce::AudioBuffer<float>& out, const std::function<bool()>& shouldStop);
} // namespace room3d
