/*
 * Pad geometry and drawing helpers that keep no state: one fits the pad to the room's proportions,
 * one finds where the four first reflections touch the walls, and one draws those points, a key
 * and the room's size.
 */
#include "PadOverlay.h"

namespace padOverlay
{
juce::Rectangle<int> shapedLike (juce::Rectangle<int> cell, float widthOverDepth)
{
    // Clamped so that a very flat or very deep room still gives a usable shape.
    const float ratio = juce::jlimit (0.1f, 10.0f, widthOverDepth);
    auto shaped = cell;
    // The cell is too wide for the ratio, so the width shrinks; for example a 300 by 200 cell at
    // ratio 1 becomes 200 by 200, and a 200 by 300 cell at ratio 2 falls to the other branch and
    // becomes 200 by 100.
    if ((float) cell.getWidth() > ratio * (float) cell.getHeight())
        shaped.setWidth (juce::jmax (40, juce::roundToInt (ratio * (float) cell.getHeight())));
    else
        shaped.setHeight (juce::jmax (40, juce::roundToInt ((float) cell.getWidth() / ratio)));
    // Resizing keeps the top-left corner fixed, so the shape is moved back to the cell's centre.
    shaped.setCentre (cell.getCentre());
    return shaped;
}

std::array<juce::Point<float>, 4> firstReflections (float sx, float sy, float lx, float ly)
{
    // Each point divides the path along the wall in the ratio of the two distances to it; for
    // source (0.2, 0.5) and listener (0.6, 0.9), the x = 0 point has y = 0.5 + 0.4 * 0.2 / 0.8 =
    // 0.6. The 1e-6 floor stops a division by zero when both stand on the wall.
    return { {
        { 0.0f, sy + (ly - sy) * sx / juce::jmax (1.0e-6f, sx + lx) },
        { 1.0f, sy + (ly - sy) * (1.0f - sx) / juce::jmax (1.0e-6f, 2.0f - sx - lx) },
        { sx + (lx - sx) * sy / juce::jmax (1.0e-6f, sy + ly), 0.0f },
        { sx + (lx - sx) * (1.0f - sy) / juce::jmax (1.0e-6f, 2.0f - sy - ly), 1.0f },
    } };
}

void paint (juce::Graphics& g, juce::Rectangle<float> pad, const std::vector<juce::Point<float>>& reflections, float roomX, float roomY)
{
    g.setColour (juce::Colours::orange.withAlpha (0.85f));
    for (auto p : reflections)
        g.fillEllipse (juce::Rectangle<float> (7.0f, 7.0f).withCentre (p));

    // The key in a row where the pad is wide, else stacked.
    g.setFont (juce::FontOptions (11.0f));
    const bool inRow = pad.getWidth() > 190.0f;
    // A row is one 14-pixel line; stacked, the three entries need 42.
    auto key = pad.reduced (8.0f, 6.0f).removeFromBottom (inRow ? 14.0f : 42.0f);
    const auto entry = [&] (juce::Colour c, const juce::String& text, float width)
    {
        auto cell = inRow ? key.removeFromLeft (width) : key.removeFromTop (14.0f);
        g.setColour (c);
        g.fillEllipse (cell.removeFromLeft (9.0f).withSizeKeepingCentre (7.0f, 7.0f));
        g.setColour (juce::Colours::white.withAlpha (0.75f));
        g.drawText (text, cell.reduced (2.0f, 0.0f), juce::Justification::centredLeft, true);
    };
    // The key appears only on a pad large enough to hold it, while the room's size is always
    // drawn, at the top right with two decimals.
    if (pad.getWidth() > 80.0f && pad.getHeight() > 90.0f)
    {
        entry (juce::Colours::red, "source", 50.0f);
        entry (juce::Colours::darkviolet.brighter (0.4f), "listener", 54.0f);
        entry (juce::Colours::orange, "first reflections", 96.0f);
    }
    g.setColour (juce::Colours::white.withAlpha (0.75f));
    g.drawText (juce::String (roomX, 2) + " x " + juce::String (roomY, 2) + " m", pad.reduced (8.0f, 6.0f).removeFromTop (14.0f),
                juce::Justification::centredRight, true);
}
} // namespace padOverlay
