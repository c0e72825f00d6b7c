// What the editor says of its controls: tooltips, and the units of the values.
#include "PluginEditor.h"

// Gives every control its hover text and its unit, and makes the three share knobs show and read
// per cent; the wall-damping tooltips are set apart, by describeDampingKnobs.
void ReverbAudioProcessorEditor::describeControls()
{
    // One row for each control that has a tooltip; a new control gets its text by adding a row
    // here, in any order.
    const std::pair<juce::SettableTooltipClient*, const char*> tips[] = {
        { &roomSizeXKnob.slider, "Room width, left to right on the pad (m)" },
        { &roomSizeYKnob.slider, "Room depth, top to bottom on the pad (m)" },
        { &roomSizeZKnob.slider, "Room height, floor to ceiling (m; 3-D room)" },
        { &stereoWidthKnob.slider, "Width of the two microphones' stereo image (0 narrow to 1 wide)" },
        { &directLevelKnob.slider, "Level of the direct sound (dB)" },
        { &reflectionsLevelKnob.slider, "Level of the reflections and the reverberation (dB)" },
        { &listenerOKnob.slider, "Where the listener faces (degrees; 0 is up the pad)" },
        { &sourceXSlider, "Source (red): across the room" },
        { &sourceYSlider, "Source (red): along the room" },
        { &listenerXSlider, "Listener (violet): across the room" },
        { &listenerYSlider, "Listener (violet): along the room" },
        { &sourceZSlider, "Source (red): height above the floor, as a share of the room's height (3-D room)" },
        { &listenerZSlider, "Listener (violet): height above the floor, as a share of the room's height (3-D room)" },
        { &roomModelBox, "Floor plan: four walls, the sound of earlier versions. 3-D room: floor, ceiling, materials, air" },
        { &wallsBox, "What the four walls are made of; \"Damping\" uses the two Damping knobs (3-D room)" },
        { &floorBox, "What the floor is made of (3-D room)" },
        { &ceilingBox, "What the ceiling is made of (3-D room)" },
        { &furnishingBox, "What stands in the 3-D room: furniture and people absorb and scatter sound" },
        { &reverbTypeBox, "How the room is heard: two microphones or a listener's ears" },
        { &updateButton, "On: the room is recomputed as you change it. Off: the room stays as it is" },
    };
    for (auto [client, tip] : tips)
        client->setTooltip (tip);
    // Only knobs whose values are metres, decibels or an angle get a plain suffix; the share knobs
    // get both their shown and typed text from the functions set below.
    const std::pair<zolv::ZolvKnob*, juce::String> units[] = {
        { &roomSizeXKnob, " m" },         { &roomSizeYKnob, " m" },         { &roomSizeZKnob, " m" },
        { &directLevelKnob, " dB" },      { &reflectionsLevelKnob, " dB" }, { &listenerOKnob, juce::String (juce::CharPointer_UTF8 ("\xc2\xb0")) },
    };
    for (const auto& [knob, unit] : units)
        knob->slider.setTextValueSuffix (unit);
    // Shares shown as per cent, and typed as per cent, with or without the
    // sign: "1" is 1 %, never 100 %.
    for (auto* knob : { &dampingKnob, &hfDampingKnob, &stereoWidthKnob })
    {
        // One decimal place: a stored 0.253 shows as "25.3 %".
        knob->slider.textFromValueFunction = [] (double v) { return juce::String (100.0 * v, 1) + " %"; };
        // Everything but digits, the point and the minus sign is dropped, so "25 %", "25%" and
        // "25" all give 0.25.
        knob->slider.valueFromTextFunction = [] (const juce::String& text)
        { return text.retainCharacters ("0123456789.-").getDoubleValue() / 100.0; };
        // Redraws the shown text at once with the new function; without this it would keep the old
        // format until the value next changed.
        knob->slider.updateText();
    }
}

// An empty material means the walls use the damping knobs, which then get their own descriptions;
// any other name, say "Concrete", puts "Not used: the walls are concrete. ..." on both knobs
// instead.
void ReverbAudioProcessorEditor::describeDampingKnobs (const juce::String& wallsMaterial)
{
    const auto unused = wallsMaterial.isEmpty() ? juce::String()
                                                : "Not used: the walls are " + wallsMaterial.toLowerCase()
                                                      + ". Set \"Walls\" to \"Damping\" to use it.";
    dampingKnob.slider.setTooltip (unused.isNotEmpty() ? unused : "Share of the sound's amplitude a wall takes at each reflection (per cent)");
    hfDampingKnob.slider.setTooltip (unused.isNotEmpty() ? unused : "How much more the walls absorb at high frequencies (per cent)");
    // The labels copy the sliders' tooltips, so this must come after the two lines above; hovering
    // over a knob's name then says the same as hovering over the knob.
    dampingKnob.label.setTooltip (dampingKnob.slider.getTooltip());
    hfDampingKnob.label.setTooltip (hfDampingKnob.slider.getTooltip());
}
