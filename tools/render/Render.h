// The render itself: the plug-in's processor run offline, as a host's bounce runs it.
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace render
{
struct Options;

// The built-in dry signal: a few claps and a short plucked phrase, 4 seconds.
juce::AudioBuffer<float> builtInSignal (double rate);

// The input (or, with --impulse, a unit impulse) through the plug-in set up as the
// options say, in stereo, with the room computed before the first sample.
juce::AudioBuffer<float> renderThroughPlugin (const Options& o, const juce::AudioBuffer<float>& input, double rate);
} // namespace render
