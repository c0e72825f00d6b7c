#pragma once

#include "engine/head/HrtfRing.h"
#include "engine/IrRequest.h"
#include "Materials.h"

#include <array>
#include <memory>
#include <vector>

// What a receiver takes of a diffuse field, per octave band.
namespace diffuse
{
using Bands = std::array<double, materials::bands>;

// The coherence of a microphone pair's two outputs.
Bands microphoneCoherence (Receiver receiver, double width);

// The head's responses by band: each direction's energy per ear and band
// (by the ring's slots, or the whole sphere's where the ring has one), and the
// coherence of the two ears in a diffuse field (directions weighted by the
// share of the sphere each stands for).
struct HeadBands
{
    std::vector<std::array<Bands, 2>> energy;
    Bands coherence {};

    HeadBands (const HrtfRing& ring, int taps, double rate);

    // The same, kept for the set's responses at this rate: a head's bands are
    // worked out once, not for every room (the set is recognised by its
    // responses, not by where they lie).
    static std::shared_ptr<const HeadBands> of (const HrtfRing& ring, int taps, double rate);
};
} // namespace diffuse
