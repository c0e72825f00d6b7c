#pragma once

#include "AlignedFloats.h"
#include "PartitionShapes.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>

namespace convolution
{
// A response in the form the audio thread plays: the first taps as they are,
// every later partition as a spectrum per channel, scaled for the inverse.
struct Response
{
    struct LevelSpectra
    {
        int partitions = 0;
        int stride = 0;
        AlignedFloats data; // [partition][channel][re, im][stride]

        const float* re (int partition, int channel) const noexcept
        {
            return data.data + (size_t) ((partition * 2 + channel) * 2) * (size_t) stride;
        }
        const float* im (int partition, int channel) const noexcept { return re (partition, channel) + stride; }
    };

    std::atomic<int> refs { 1 };
    int length = 0;
    alignas (64) float firstTaps[2][directTaps] {}; // reversed, for a forward dot product
    std::array<LevelSpectra, numLevels> levels;

    int partitions (int level) const noexcept { return levels[(size_t) level].partitions; }

    // Responses at least this long are transformed on two threads.
    static constexpr int parallelFrom = 1 << 16;

    // The first maxLength taps of source (one channel serves both), transformed
    // on the calling thread; the caller owns the one reference. A retired
    // response given as `recycled` lends its memory and is deleted.
    static Response* build (const juce::AudioBuffer<float>& source, int maxLength, Response* recycled = nullptr);
};
} // namespace convolution
