#pragma once

#include "HorizontalBar.h"
#include "ParameterHistory.h"
#include "PadOverlay.h"
#include "plugin/PluginProcessor.h"
#include "ResponseView.h"
#include "XyPad.h"
#include "ZolvLogo.h"
#include "ZolvLookAndFeel.h"


class ReverbAudioProcessorEditor : public juce::AudioProcessorEditor,
                                   private juce::Timer
{
public:
    explicit ReverbAudioProcessorEditor (ReverbAudioProcessor&);
    ~ReverbAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;
    // Ctrl+Z undoes what was done in the editor, Ctrl+Shift+Z (or Ctrl+Y) redoes it.
    bool keyPressed (const juce::KeyPress& key) override;

    // Where the file chooser's answer goes: reads the set on another thread, then
    // uses it, or says in the editor why it cannot, changing nothing.
    void loadHrtfFile (const juce::File& file);

    // Where the source's first reflections off the four walls (x = 0, x = X,
    // y = 0, y = Y) meet them, in the editor's pixels, as the pad shows them.
    std::vector<juce::Point<float>> firstReflectionPoints() const;

private:
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;

    void addController (juce::Slider& slider, juce::Slider::SliderStyle style, juce::Colour thumb, juce::Colour track);
    void bindLinear (juce::Slider& slider, juce::Slider::SliderStyle style, juce::Colour colour,
                     std::unique_ptr<SliderAttachment>& attachment, const juce::String& id);
    void installPauseAndResume (juce::Slider& slider);
    void pause();
    void resume();
    void timerCallback() override;
    void showHrtfMenu();
    void showHrtfName();
    void showRoomMenu();
    // Tooltips on every control, and units on every value.
    void describeControls();
    // The room button's text: the factory room the parameters hold, or "modified".
    void showRoomName();
    // The 3-D room's controls are greyed while the model is the floor plan; nothing moves.
    void showModel();
    // The damping knobs' tooltips: what they do, or, given the walls'
    // material, why they do nothing.
    void describeDampingKnobs (const juce::String& wallsMaterial);
    // The pad takes the room's proportions within its place; its sliders follow.
    void fitPadToRoom();
    float roomSize (const char* id) const;
    bool dragging = false;
    // Where the layout put the pad and its four sliders, before the pad took the room's shape.
    juce::Rectangle<int> padCell, sourceXCell, listenerXCell, sourceYCell, listenerYCell;

    ReverbAudioProcessor& audioProcessor;
    Gui::ParameterHistory history { audioProcessor };
    zolv::ZolvLookAndFeel zolvLookAndFeel;

    zolv::ZolvKnob roomSizeXKnob, roomSizeYKnob, roomSizeZKnob, dampingKnob, hfDampingKnob, stereoWidthKnob, directLevelKnob,
        reflectionsLevelKnob, listenerOKnob;

    juce::Slider listenerXSlider;
    std::unique_ptr<SliderAttachment> listenerXAttachment;
    juce::Slider listenerYSlider;
    std::unique_ptr<SliderAttachment> listenerYAttachment;
    juce::Slider sourceXSlider;
    std::unique_ptr<SliderAttachment> sourceXAttachment;
    juce::Slider sourceYSlider;
    std::unique_ptr<SliderAttachment> sourceYAttachment;

    // Heights in the 3-D room: a narrow side view beside the pad.
    juce::Slider sourceZSlider;
    std::unique_ptr<SliderAttachment> sourceZAttachment;
    juce::Slider listenerZSlider;
    std::unique_ptr<SliderAttachment> listenerZAttachment;
    juce::Label heightsLabel { "heightsLabel", "Height" };

    using ComboBoxAttachment = juce::AudioProcessorValueTreeState::ComboBoxAttachment;
    juce::TextButton roomButton;
    // Shows the response in use over the pad, and back.
    juce::TextButton responseButton { "Response" };
    ResponseView responseView;
    void showResponse();
    juce::ComboBox roomModelBox;
    std::unique_ptr<ComboBoxAttachment> roomModelAttachment;
    juce::ComboBox wallsBox, floorBox, ceilingBox, furnishingBox;
    std::unique_ptr<ComboBoxAttachment> wallsAttachment, floorAttachment, ceilingAttachment, furnishingAttachment;
    juce::Label wallsLabel { "wallsLabel", "Walls" }, floorLabel { "floorLabel", "Floor" }, ceilingLabel { "ceilingLabel", "Ceiling" },
        furnishingLabel { "furnishingLabel", "Furnishing" };

    juce::ComboBox reverbTypeBox;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> reverbTypeAttachment;
    juce::Label typeLabel { "typeLabel", "Microphones" };
    // The binaural receiver's ears: the set's name; a click offers a SOFA file or the built-in set.
    juce::TextButton hrtfButton;
    juce::Label hrtfMessage;
    // Over the pad while the standalone application has no audio running.
    juce::Label audioMessage;
    void showAudioState();
    std::unique_ptr<juce::FileChooser> hrtfChooser;

    Gui::XyPad2h xyPad;

    juce::ToggleButton updateButton;
    juce::FlexBox updateBox;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> updateAttachment;

    ZolvLogo logo { {}, false };
    ZolvKnobLookAndFeel zolvKnobLookAndFeel;
    Gui::HorizontalBar progressBar;
    juce::TooltipWindow tooltipWindow { this, 500 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ReverbAudioProcessorEditor)
};
