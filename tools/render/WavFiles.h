// The render tool's files: the input read and checked, the outputs written
// whole or not at all.
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <utility>
#include <vector>

namespace render
{
// The input mixed down to the plug-in's one channel; its rate in rate.
juce::AudioBuffer<float> readInput (const juce::File& file, double& rate);

// Every output is written next to its destination first and moved into place
// only when all of them are written, so that a failure leaves nothing behind.
class Outputs
{
public:
    ~Outputs();

    // A destination must be a file in a folder this process can write to; found
    // out before minutes of rendering go into it.
    static void check (const juce::File& destination);

    juce::File temporaryFor (const juce::File& destination);
    void moveAllIntoPlace();

private:
    std::vector<std::pair<juce::File, juce::File>> files;
};

// A stereo or mono 32-bit float WAV, written to temporary.
void writeWav (const juce::File& destination, const juce::File& temporary, const juce::AudioBuffer<float>& audio,
               double rate);
} // namespace render
