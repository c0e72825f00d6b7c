#pragma once

#include "Materials.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <functional>

// The late part of a room's response: noise whose spectrum follows the
// room's energy per octave band as it decays, made frame by frame in the
// frequency domain, so that each band decays at its own rate with nothing of
// a neighbour's, and the two outputs have, bin by bin, the coherence of a
// diffuse field at the receiver.
struct DiffuseTail
{
    using Bands = std::array<double, materials::bands>;

    // Per channel and band, the energy per frame at `startSeconds` (as the share
    // of the whole band would measure it); per band, the energy's decay per
    // second (13.8 / T) and the two outputs' coherence.
    std::array<Bands, 2> energyAtStart {};
    Bands decayPerSecond {};
    Bands coherence {};
    double startSeconds = 0.0;
    // Per channel and band, where the tail starts against that level: the
    // natural logarithm of the energies' ratio. The difference falls by e
    // every settleSeconds, so the tail begins at the level the images left
    // off at and settles to the room's.
    std::array<Bands, 2> startLogRatio {};
    double settleSeconds = 0.0;
    // Per band, a field that builds up: its energy is the level's times
    // 1 - e^(-buildUpPerSecond (t - buildUpFrom)), nothing before buildUpFrom.
    // Zero everywhere (the default): no build-up.
    Bands buildUpPerSecond {};
    double buildUpFrom = 0.0;
    juce::int64 seed = 1;

    // Adds the tail to out[from, to) of both channels, faded in over
    // [from, fadeInEnd). From `unwrittenFrom` on, out holds nothing yet: the
    // tail writes those samples rather than adds to them, so that they need
    // not be zeroed first and fresh memory is written before it is read.
    // shouldStop is asked between frames, on two threads when the tail is long.
    void addTo (juce::AudioBuffer<float>& out, double rate, int from, int to, int fadeInEnd, int unwrittenFrom,
                const std::function<bool()>& shouldStop) const;

    // Makes the transforms a tail at this rate uses, so that the first room
    // computed does not wait for them.
    static void prepare (double rate);

    // Below twice this many frames (about 20 ms each) one thread makes the tail.
    static constexpr int minFramesPerThread = 32;
};
