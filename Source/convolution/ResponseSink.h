#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace convolution
{
// Where a finished two-channel response goes: built into the form the audio
// thread plays on the calling thread, then handed over without blocking it.
class ResponseSink
{
public:
    virtual ~ResponseSink() = default;
    virtual void loadImpulseResponse (juce::AudioBuffer<float>&& response) = 0;
};
} // namespace convolution
