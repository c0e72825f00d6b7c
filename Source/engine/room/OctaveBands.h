#pragma once

#include "Materials.h"

#include <juce_core/juce_core.h>

#include <array>
#include <vector>

// Octave bands from 125 Hz to 8 kHz, and a split into them that adds up to an
// impulse again.
namespace octave
{
inline constexpr int bands = materials::bands;

// Band edges: the geometric means of neighbouring centres; edge 0 is the
// lowest band's lower edge.
double edge (int k);

// Linear-phase low-passes at the six inner band edges, all centred on the same
// tap: the bands they make (differences of neighbours) add up to an impulse.
struct BandSplit
{
    int length = 0, centre = 0;
    std::array<std::vector<float>, bands - 1> lowPass;

    explicit BandSplit (double rate);
    // The delay the split adds, without making it.
    static int centreFor (double rate);
    // The split at a rate, made once and kept: its thousands of taps cost
    // milliseconds of sines and cosines.
    static const BandSplit& at (double rate);
};

// Per band, the energy in x[from, to) of x[0, length) through the band alone
// (its bins, from edge b to edge b + 1 or to half the rate); the lowest
// `count` bands, the others left at zero.
std::array<double, bands> energyInWindow (const float* x, int length, int from, int to, double rate, int count = bands);

// out[0, outLength) += the sum of band[b] through band b, delay removed.
void combineBands (const std::array<std::vector<float>, bands>& band, const BandSplit& split, float* out, int outLength);

} // namespace octave
