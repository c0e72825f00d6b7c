/*
 * Draws a fraction as a bar, asking its supplier for the value at every paint and repainting five
 * times a second, so the bar follows the value without being told of changes. At 1 the bar is
 * green, or amber with a note when the optional stale callback says the result no longer matches
 * the settings.
 */
#include "HorizontalBar.h"

namespace Gui
{
HorizontalBar::HorizontalBar (std::function<float()> supplier, std::function<bool()> stale)
    : valueSupplier (std::move (supplier)), staleSupplier (std::move (stale))
{
    startTimerHz (5);
}

HorizontalBar::~HorizontalBar()
{
    stopTimer();
}

void HorizontalBar::timerCallback()
{
    repaint();
}

void HorizontalBar::paint (juce::Graphics& g)
{
    const float v = valueSupplier();
    const auto track = getLocalBounds().reduced (10).toFloat();

    // Only a value of 1 counts as finished; a value just below it still draws the red bar.
    if (juce::approximatelyEqual (v, 1.0f))
    {
        // The stale callback is optional and is called only if one was given.
        const bool stale = staleSupplier && staleSupplier();
        g.setColour (stale ? juce::Colours::orange : juce::Colours::green);
        g.fillRoundedRectangle (track, 5.0f);
        if (stale)
        {
            g.setColour (juce::Colours::black);
            g.setFont (juce::FontOptions (juce::jmin (13.0f, track.getHeight())));
            g.drawFittedText ("Not heard yet", track.toNearestInt(), juce::Justification::centred, 1);
        }
        return;
    }

    g.setColour (juce::Colours::black);
    g.fillRoundedRectangle (track, 5.0f);
    g.setColour (juce::Colours::red);
    // For example, 0.25 on a 200-pixel track fills the first 50 pixels; a negative value fills
    // nothing.
    g.fillRoundedRectangle (track.withWidth (juce::jmax (0.0f, track.getWidth() * v)), 5.0f);
}
} // namespace Gui
