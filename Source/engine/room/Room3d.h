#pragma once

#include "engine/head/HrtfRing.h"
#include "engine/IrRequest.h"
#include "Materials.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <functional>
#include <vector>

// The 3-D room: a box of six surfaces, each with its own absorption and
// scattering per octave band, air absorption on every path, image sources up
// to a transition time, and a diffuse field that the scattered energy builds
// from the first reflection on and that carries the tail after it.
namespace room3d
{
inline constexpr double speedOfSound = 343.0;
// The longest response the 3-D model makes.
inline constexpr double longestSeconds = 20.0;

using Bands = std::array<double, materials::bands>;

// Absorption of the surfaces: the walls at x = 0, x = X, y = 0, y = Y, then
// the floor and the ceiling.
std::array<materials::Absorption, 6> surfaceAbsorption (const IrBoxCalculatorParams& request);

std::array<materials::Scattering, 6> surfaceScattering (const IrBoxCalculatorParams& request);
// Per band, the surfaces' scattering weighted by their areas.
Bands meanScattering (const IrBoxCalculatorParams& request);

// Reverberation time per band by Eyring's formula with the air's absorption.
Bands eyringTimes (const IrBoxCalculatorParams& request);
// Arau-Puchades': the area-weighted geometric mean of each axis' own Eyring
// time (that axis' pair of surfaces' absorption over the whole surface).
Bands arauPuchadesTimes (const IrBoxCalculatorParams& request);
// The times the room decays with: Eyring's where the absorption is even.
// Where it is not, sound that runs between the hard surfaces outlives
// Eyring's mean, unless scattering throws it onto the absorbent ones: the
// geometric blend of Eyring and Arau-Puchades, weighted 0.5 toward
// Arau-Puchades for mirror-like surfaces and falling to 0 as the mean
// scattering reaches 0.3.
Bands reverberationTimes (const IrBoxCalculatorParams& request);

// The air's energy attenuation per metre, per band.
const Bands& airPerMetre();
// Per band, the rate at which the mirror images' share of the room's energy
// falls as the surfaces scatter it (per second).
Bands scatteringPerSecond (const IrBoxCalculatorParams& request);

// Where exact image sources give way to the diffuse tail, in seconds.
double transitionTime (const IrBoxCalculatorParams& request);

// One image source as the listener hears it.
struct Arrival
{
    double seconds = 0.0;
    Bands gain {}; // pressure, per band: distance, surfaces and air
    // Of that, the share of pressure the mirror image keeps: what the
    // surfaces it met did not scatter.
    Bands specular {};
    double azimuth = 0.0; // degrees from the nose, as the floor plan counts them
    double elevation = 0.0; // radians above the horizontal
    int reflections = 0;
};

// Every image source arriving before `until` seconds, the direct sound
// included if asked, in no particular order. Images of two reflections or
// more lie a little off the ideal box's points (a few centimetres, more with
// each order, the same for the same room), as in a real room: images that
// coincide only because the box is ideal no longer arrive as one.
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
