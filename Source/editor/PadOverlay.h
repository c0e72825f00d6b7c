#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <vector>

// What is drawn on and around the pad besides its handles: its shape, the
// first reflection points and a key.
namespace padOverlay
{
// The largest rectangle of the room's width-to-depth ratio in `cell`, centred,
// at least 40 pixels each way.
juce::Rectangle<int> shapedLike (juce::Rectangle<int> cell, float widthOverDepth);

// Where the source's first reflections off the walls x = 0, x = 1, y = 0 and
// y = 1 meet them, for source and listener given as fractions of the room
// (the pad's axes): the mirror image of the source joined to the listener.
std::array<juce::Point<float>, 4> firstReflections (float sourceX, float sourceY, float listenerX, float listenerY);

// The points (in pixels), a key, and the room's size in metres over the pad.
void paint (juce::Graphics& g, juce::Rectangle<float> pad, const std::vector<juce::Point<float>>& reflections, float roomX,
            float roomY);
} // namespace padOverlay
