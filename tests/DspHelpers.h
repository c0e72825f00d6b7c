#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace testhelpers
{
// Polls until the condition holds; false if the time ran out first.
inline bool waitUntil (const std::function<bool()>& condition, int timeoutMs, int pollMs = 2)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::Thread::sleep (pollMs);
    }
    return true;
}

// A folder of its own for a test's files, removed with everything in it.
struct TempFolder
{
    juce::TemporaryFile holder;
    juce::File dir = holder.getFile();
    TempFolder() { dir.createDirectory(); }
    ~TempFolder() { dir.deleteRecursively(); }
};

// Largest sample difference between two renders; huge if their shapes differ.
inline float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return 1.0e9f;
    float worst = 0.0f;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            worst = std::max (worst, std::abs (a.getSample (ch, i) - b.getSample (ch, i)));
    return worst;
}

// Runs the message loop for about ms milliseconds: what a host's idle time
// gives the plug-in's timers and asynchronous updates.
void pump (int ms);
} // namespace testhelpers
