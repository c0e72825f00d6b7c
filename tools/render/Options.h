// The render tool's command line: its options, their parsing and its help.
#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <utility>
#include <vector>

class ReverbAudioProcessor;

namespace render
{
// A reason to stop, printed as the tool's one error line.
struct Failure
{
    juce::String message;
};

[[noreturn]] inline void fail (const juce::String& message) { throw Failure { message }; }

constexpr double minRate = 8000.0, maxRate = 384000.0;
struct Options
{
    juce::File input, output { juce::File::getCurrentWorkingDirectory().getChildFile ("velmora-render.wav") }, png;
    std::optional<double> rate;
    int block = 512;
    std::vector<std::pair<juce::String, juce::String>> settings;
    int room = 0;
    juce::File hrtf;
    bool impulse = false, verbose = false, report = false, help = false;
    double tailSeconds = -1.0, timeoutSeconds = 120.0;
};


Options parse (int argc, char** argv);

// Sets one parameter by ID from text: a number in range, a choice's name or
// index, or on/off for switches.
void applySetting (ReverbAudioProcessor& p, const juce::String& id, const juce::String& text);

// The options, every parameter with its range, unit and default, and the rooms.
void printHelp();
} // namespace render
