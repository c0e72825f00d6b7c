#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace Gui
{
// A fraction as a bar: red on black while below 1, all green at 1.
class HorizontalBar : public juce::Component,
                      public juce::Timer
{
public:
    // stale: whether what the bar reports is no longer what the settings ask
    // for; a finished bar then shows amber with a word saying so.
    explicit HorizontalBar (std::function<float()> supplier, std::function<bool()> stale = {});
    ~HorizontalBar() override;

    void paint (juce::Graphics& g) override;
    void timerCallback() override;

private:
    std::function<float()> valueSupplier;
    std::function<bool()> staleSupplier;
};
} // namespace Gui
