/*
 * Declares the plugin's editor and a small progress bar. The editor holds a reference to its
 * processor and owns its look-and-feels, knobs, position sliders, microphone choice box, update
 * toggle, XY pad, logo and bar. Each control is tied to a parameter by an attachment it owns,
 * which keeps control and parameter in step both ways. The bar has no tie to the processor of its
 * own; it shows whatever number its supplier returns.
 */
#pragma once

#include "PluginProcessor.h"
#include "XyPad.h"
#include "ZolvLogo.h"
#include "ZolvLookAndFeel.h"

namespace Gui
{
// A fraction as a bar: red on black while below 1, all green at 1.
class HorizontalBar : public juce::Component,
                      public juce::Timer
{
public:
    // `supplier` gives the fraction to draw, read on the bar's own timer.
    explicit HorizontalBar (std::function<float()> supplier);
    ~HorizontalBar() override;

    void paint (juce::Graphics& g) override;
    void timerCallback() override;

private:
    // Called from the message thread whenever the bar refreshes.
    std::function<float()> valueSupplier;
};
} // namespace Gui

class ReverbAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit ReverbAudioProcessorEditor (ReverbAudioProcessor&);
    ~ReverbAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;

    // Shared setup for a slider, with its thumb and track colours.
    void addController (juce::Slider& slider, juce::Slider::SliderStyle style, juce::Colour thumb, juce::Colour track);
    // Sets up the slider, then creates its attachment to parameter `id` in the given pointer.
    void bindLinear (juce::Slider& slider, juce::Slider::SliderStyle style, juce::Colour colour,
                     std::unique_ptr<SliderAttachment>& attachment, const juce::String& id);
    void installPauseAndResume (juce::Slider& slider);
    void pause();
    void resume();

    // A reference, so the processor must outlive the editor.
    ReverbAudioProcessor& audioProcessor;
    // Declared before the controls, so it is destroyed after them.
    zolv::ZolvLookAndFeel zolvLookAndFeel;

    zolv::ZolvKnob roomSizeXKnob, roomSizeYKnob, dampingKnob, hfDampingKnob, stereoWidthKnob, directLevelKnob,
        reflectionsLevelKnob, listenerOKnob;

    juce::Slider listenerXSlider;
    // Each attachment follows its slider, so it is destroyed first, while the slider still exists.
    std::unique_ptr<SliderAttachment> listenerXAttachment;
    juce::Slider listenerYSlider;
    std::unique_ptr<SliderAttachment> listenerYAttachment;
    juce::Slider sourceXSlider;
    std::unique_ptr<SliderAttachment> sourceXAttachment;
    juce::Slider sourceYSlider;
    std::unique_ptr<SliderAttachment> sourceYAttachment;

    juce::ComboBox reverbTypeBox;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> reverbTypeAttachment;
    juce::Label typeLabel { "typeLabel", "Microphones" };

    Gui::XyPad2h xyPad;

    juce::ToggleButton updateButton;
    juce::FlexBox updateBox;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> updateAttachment;

    ZolvLogo logo { {}, false };
    ZolvKnobLookAndFeel zolvKnobLookAndFeel;
    // Declared last among the members, so it is destroyed first.
    Gui::HorizontalBar progressBar;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ReverbAudioProcessorEditor)
};
