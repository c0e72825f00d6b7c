#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <vector>

namespace convolution
{
// The direct sound as one arrival: where it starts and its filter, reversed
// for a forward dot product.
struct DirectResponse
{
    std::atomic<int> refs { 1 };
    int length = 0, delay = 0, taps = 0;
    std::vector<float> reversed[2];

    // The first maxLength taps of source, trimmed to its non-zero span; the
    // caller owns the one reference.
    static DirectResponse* build (const juce::AudioBuffer<float>& source, int maxLength);
};
} // namespace convolution
