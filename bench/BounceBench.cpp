// An automated bounce, as a DAW's export runs it: 8 s of a sine in 1024-sample
// blocks, offline, with a room-size ramp or with the room model and the walls
// switched every 3 blocks, against the same bounce held still. Prints the
// wall time, the speed against real time and the longest block.
//
//   BounceBench [seconds]

#include "plugin/PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <iostream>
#include <sstream>

namespace
{
// Sets a parameter from its plain value, converted to the 0 to 1 range through the parameter's own
// range, with the host notified as automation would.
void setPlain (ReverbAudioProcessor& p, const juce::String& id, float plain)
{
    auto* param = p.apvts.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
}

struct Scenario
{
    const char* name;
    std::function<void (ReverbAudioProcessor&, int blockIndex, double progress)> automate;
};

void bounce (double rate, double seconds, const Scenario& s)
{
    constexpr int block = 1024;
    std::ostringstream quiet;
    auto* console = std::cout.rdbuf (quiet.rdbuf()); // the engine's diagnostic lines

    ReverbAudioProcessor p;
    // Called before prepareToPlay with block 0 and progress 0, so the first room is computed from
    // the scenario's starting settings.
    s.automate (p, 0, 0.0);
    // Marks the render as offline; the processor may then wait up to offlineWaitMs for the
    // responses of the current settings.
    p.setNonRealtime (true);
    p.setPlayConfigDetails (1, 2, rate, block);
    p.prepareToPlay (rate, block);

    // For example, 8 s at 48 kHz gives 384000 samples, which is 375 blocks of 1024.
    const int length = (int) (seconds * rate);
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    double worst = 0.0;
    const auto start = juce::Time::getMillisecondCounterHiRes();
    for (int pos = 0, index = 0; pos < length; pos += block, ++index)
    {
        // Progress runs from 0 to just under 1, so the 3 to 10 m ramp ends just short of 10 m.
        s.automate (p, index, (double) pos / length);
        for (int i = 0; i < block; ++i)
            buffer.setSample (0, i, 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 300.0 * (pos + i) / rate));
        const auto before = juce::Time::getMillisecondCounterHiRes();
        p.processBlock (buffer, midi);
        // Only processBlock is timed, so the sine generation is left out of the longest block.
        worst = std::max (worst, juce::Time::getMillisecondCounterHiRes() - before);
    }
    const double wall = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
    p.releaseResources();
    // Restores the console before printing, so the table is not swallowed along with the
    // diagnostics.
    std::cout.rdbuf (console);
    std::printf ("%6.0f Hz  %-36s %7.2f s for %.0f s  %6.2f x real time  longest block %7.1f ms  rooms %d\n", rate,
                 s.name, wall, seconds, seconds / wall, worst, p.roomIr.getReflectionsTaken());
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    // A non-numeric argument gives 0 seconds, which means no blocks at all.
    const double seconds = argc > 1 ? std::atof (argv[1]) : 8.0;
    const Scenario scenarios[] = {
        { "default room, held still", [] (ReverbAudioProcessor&, int, double) {} },
        { "default room, size X ramped 3 -> 10 m",
          [] (ReverbAudioProcessor& p, int, double at) { setPlain (p, "Room Size X", 3.0f + 7.0f * (float) at); } },
        { "Small hall, held still", [] (ReverbAudioProcessor& p, int index, double)
          {
              if (index == 0)
                  p.setCurrentProgram (5);
          } },
        { "model and walls switched every 3 blocks", [] (ReverbAudioProcessor& p, int index, double)
          {
              if (index == 0)
                  p.setCurrentProgram (5);
              // The value of index / 3 steps every 3 blocks; for index 9 that is 3, which gives
              // model 1 and walls 4, and walls cycle from 1 to 13.
              setPlain (p, "Room Model", (float) ((index / 3) % 2));
              setPlain (p, "Walls", (float) (1 + (index / 3) % 13));
          } },
    };
    // Each scenario runs at both rates, which prints 8 lines.
    for (const double rate : { 48000.0, 192000.0 })
        for (const auto& s : scenarios)
            bounce (rate, seconds, s);
    return 0;
}
