// What the render tool says of an impulse response: its decay drawn, its figures printed.
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace render
{
// Energy decay (backward-integrated energy) per octave band in dB, with the
// direct sound's arrival marked, as a PNG written to temporary.
void writeDecayPicture (const juce::File& destination, const juce::File& temporary, const juce::AudioBuffer<float>& response,
                        double rate);

// The figures of --report, one row per octave band.
void printReport (const juce::AudioBuffer<float>& response, double rate);
} // namespace render
