#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace convolution
{
// Where a finished two-channel response goes: built into the form the audio
// thread plays on the calling thread, then handed over without blocking it.
// The caller keeps its buffer (the response analysis takes it next).
class ResponseSink
{
public:
    virtual ~ResponseSink() = default;
    virtual void loadImpulseResponse (const juce::AudioBuffer<float>& response) = 0;
};
} // namespace convolution
