#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <utility>
#include <vector>

// Named rooms to start from, offered as the host's programs (LV2: presets).
// Room 0 is "Default": every parameter at its default.
namespace FactoryRooms
{
int count();
juce::String name (int index);

// Every parameter's value in the room, by parameter ID, in plain units
// (a choice by its index, a switch as 0 or 1).
std::vector<std::pair<juce::String, float>> values (int index);

// Sets the parameters to the room, telling the host of each change.
void apply (juce::AudioProcessorValueTreeState& parameters, int index);

// The room whose values the parameters hold exactly, or -1.
int find (const juce::AudioProcessorValueTreeState& parameters);
} // namespace FactoryRooms
