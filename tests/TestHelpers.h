/*
 * Shared test fixtures: a table of every parameter's range and default, host channel layouts
 * paired with whether they must be accepted, malformed state blobs derived from a valid saved
 * state, and a helper that pushes a unit impulse through a processor block by block. makeLayout
 * turns each LayoutCase's two sets into a BusesLayout. renderImpulse calls processBlock directly
 * on two-channel buffers and copies each block into one output buffer.
 */
#pragma once

#include "DspHelpers.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace testhelpers
{
// One row per parameter, in the order the host sees them.
struct ParameterRow
{
    const char* id;
    // A skew of 0.3, used by both dampings, gives the low end of the range more of the knob under
    // JUCE's NormalisableRange; 1.0 is linear.
    float minimum, maximum, interval, skew, defaultValue;
};

inline const std::vector<ParameterRow>& parameterTable()
{
    // Built once on first call and returned by reference, so every caller shares the one vector.
    static const std::vector<ParameterRow> rows {
        { "Room Size X", 1.0f, 10.0f, 0.01f, 1.0f, 3.0f },
        { "Room Size Y", 1.0f, 10.0f, 0.01f, 1.0f, 4.7f },
        { "ListenerX", 0.01f, 0.99f, 0.01f, 1.0f, 0.5f },
        { "ListenerY", 0.01f, 0.99f, 0.01f, 1.0f, 0.25f },
        { "ListenerO", -180.0f, 180.0f, 1.0f, 1.0f, 0.0f },
        { "SourceX", 0.01f, 0.99f, 0.01f, 1.0f, 0.5f },
        { "SourceY", 0.01f, 0.99f, 0.01f, 1.0f, 0.75f },
        { "Damping", 0.005f, 0.99f, 0.001f, 0.3f, 0.05f },
        { "HF Damping", 0.01f, 0.3f, 0.001f, 0.3f, 0.1f },
        { "Stereo Width", 0.0f, 1.0f, 0.001f, 1.0f, 0.5f },
        { "Direct Level", -90.0f, 6.0f, 0.1f, 1.0f, 0.0f },
        { "Reflections Level", -90.0f, 6.0f, 0.1f, 1.0f, 0.0f },
        { "Reverb type", 0.0f, 3.0f, 1.0f, 1.0f, 1.0f },
        { "Update", 0.0f, 1.0f, 1.0f, 1.0f, 1.0f },
        { "Room Model", 0.0f, 1.0f, 1.0f, 1.0f, 0.0f },
        { "Room Size Z", 2.0f, 10.0f, 0.01f, 1.0f, 2.7f },
        { "ListenerZ", 0.01f, 0.99f, 0.01f, 1.0f, 0.45f },
        { "SourceZ", 0.01f, 0.99f, 0.01f, 1.0f, 0.55f },
        { "Walls", 0.0f, 14.0f, 1.0f, 1.0f, 0.0f },
        { "Floor", 0.0f, 13.0f, 1.0f, 1.0f, 7.0f },
        { "Ceiling", 0.0f, 13.0f, 1.0f, 1.0f, 2.0f },
        { "Furnishing", 0.0f, 3.0f, 1.0f, 1.0f, 0.0f },
    };
    return rows;
}

inline juce::AudioProcessor::BusesLayout makeLayout (juce::AudioChannelSet in, juce::AudioChannelSet out)
{
    juce::AudioProcessor::BusesLayout layout;
    // A disabled set adds no bus at all, so "no input" gives a layout with zero input buses rather
    // than one disabled bus.
    if (! in.isDisabled())
        layout.inputBuses.add (in);
    if (! out.isDisabled())
        layout.outputBuses.add (out);
    return layout;
}

// A layout a host might propose, and whether the plug-in must take it.
struct LayoutCase
{
    const char* what;
    juce::AudioChannelSet in, out;
    bool accepted;
};

inline std::vector<LayoutCase> layoutCases()
{
    using S = juce::AudioChannelSet;
    // Only mono in with stereo out must be taken; every other case must be refused.
    return { { "mono in, stereo out", S::mono(), S::stereo(), true },
             { "stereo in, stereo out", S::stereo(), S::stereo(), false },
             { "mono in, mono out", S::mono(), S::mono(), false },
             { "no input, stereo out", S::disabled(), S::stereo(), false },
             { "mono in, no output", S::mono(), S::disabled(), false },
             { "mono in, 5.1 out", S::mono(), S::create5point1(), false } };
}

// State blobs that must change nothing.
inline std::vector<std::pair<const char*, juce::MemoryBlock>> badStateBlobs (const juce::MemoryBlock& valid)
{
    std::vector<std::pair<const char*, juce::MemoryBlock>> blobs;
    blobs.emplace_back ("empty", juce::MemoryBlock());

    juce::MemoryBlock noise (4096);
    // A fixed seed gives the same 4096 bytes on every run, so a failure can be reproduced.
    juce::Random rng (1234);
    for (size_t i = 0; i < noise.getSize(); ++i)
        noise[i] = (char) rng.nextInt (256);
    blobs.emplace_back ("random bytes", noise);

    // The size is truncated toward zero: a 1000-byte state gives prefixes of 100, 500 and 900
    // bytes.
    for (auto fraction : { 0.1, 0.5, 0.9 })
        blobs.emplace_back ("truncated", juce::MemoryBlock (valid.getData(), (size_t) ((double) valid.getSize() * fraction)));

    // This tree parses but has another type name, and it sets Room Size X to 9.0 against its
    // default of 3.0, so any loading of it would show in that parameter.
    juce::ValueTree other ("Preset");
    other.setProperty ("Room Size X", 9.0, nullptr);
    juce::MemoryOutputStream otherStream;
    other.writeToStream (otherStream);
    blobs.emplace_back ("valid tree of another type", otherStream.getMemoryBlock());
    return blobs;
}

// An impulse through a processor, `length` samples of its output in blocks.
// With a rate, played at the pace of real time as a host's playback would;
// without, as fast as the processor goes.
inline juce::AudioBuffer<float> renderImpulse (juce::AudioProcessor& p, int length, int block, double pacedAt = 0.0)
{
    // Both buffers have two channels; the block buffer is reused and only its first block carries
    // the impulse.
    juce::AudioBuffer<float> out (2, length), buffer (2, block);
    juce::MidiBuffer midi;
    const auto start = juce::Time::getMillisecondCounterHiRes();
    for (int pos = 0; pos < length; pos += block)
    {
        if (pacedAt > 0.0)
        {
            // The due time for each block is its start in real time; for example, at 48000 Hz the
            // block at position 512 is due about 10.67 ms after the start, and the wait is done in
            // 1 ms sleeps.
            const double due = start + 1000.0 * pos / pacedAt;
            while (juce::Time::getMillisecondCounterHiRes() < due)
                juce::Thread::sleep (1);
        }
        // processBlock works in place, so last block's output must be cleared before the next
        // block's input is written.
        buffer.clear();
        if (pos == 0)
            buffer.setSample (0, 0, 1.0f);
        p.processBlock (buffer, midi);
        // The last block may reach past `length`; for a length of 1000 and a block of 512, the
        // second block copies only 488 samples.
        for (int ch = 0; ch < 2; ++ch)
            out.copyFrom (ch, pos, buffer, ch, 0, std::min (block, length - pos));
    }
    return out;
}

} // namespace testhelpers
