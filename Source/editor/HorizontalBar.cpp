#include "HorizontalBar.h"

namespace Gui
{
HorizontalBar::HorizontalBar (std::function<float()> supplier) : valueSupplier (std::move (supplier))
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

    if (juce::approximatelyEqual (v, 1.0f))
    {
        g.setColour (juce::Colours::green);
        g.fillRoundedRectangle (track, 5.0f);
        return;
    }

    g.setColour (juce::Colours::black);
    g.fillRoundedRectangle (track, 5.0f);
    g.setColour (juce::Colours::red);
    g.fillRoundedRectangle (track.withWidth (juce::jmax (0.0f, track.getWidth() * v)), 5.0f);
}
} // namespace Gui
