#pragma once

#include "engine/measure/ResponseAnalysis.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// The response in use, drawn: each octave band's energy decay (Schroeder's
// curve) and, in words, the reverberation time, early decay and the
// direct-to-reverberant ratio. Everything is measured before it arrives here;
// painting only strokes paths made when the result or the size changes.
class ResponseView : public juce::Component
{
public:
    ResponseView();

    void setResult (std::shared_ptr<const ResponseAnalysis::Result> result);
    int shownGeneration() const noexcept { return shown != nullptr ? shown->generation : 0; }
    // The figures' line, as painted.
    juce::String summary() const;

    void paint (juce::Graphics& g) override;
    void resized() override;

    static constexpr float floorDb = -60.0f;

private:
    void makePaths();
    juce::Rectangle<float> plotArea() const;

    std::shared_ptr<const ResponseAnalysis::Result> shown;
    std::array<juce::Path, responseMeasures::bands> curves;
};
