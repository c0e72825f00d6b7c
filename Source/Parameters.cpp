/*
 * Declares the plugin's parameters, and reads them for the impulse-response calculator.
 * `createLayout` sets each id, range, step, skew and default. `Values` keeps the state's raw
 * atomic value pointers and reads them without locking. `makeRequest` turns one reading into a
 * calculator request, scaling positions from fractions to room size. `decibelsToGain` converts
 * levels for whoever applies them.
 */
#include "Parameters.h"

#include <cmath>

namespace Parameters
{
// One static list, built on first use. Its order fixes the choice index stored in `reverbType`.
const juce::StringArray& receiverNames()
{
    static const juce::StringArray names { "XY", "MS with Cardio", "MS with Omni", "Binaural" };
    return names;
}

juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
{
    namespace id = ParameterIds;
    using Float = juce::AudioParameterFloat;
    using Range = juce::NormalisableRange<float>;
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    // Uses the id as the display name too, with parameter version 0.
    auto addFloat = [&layout] (const char* parameterId, Range range, float defaultValue) {
        layout.add (std::make_unique<Float> (juce::ParameterID { parameterId, 0 }, parameterId, range, defaultValue));
    };

    addFloat (id::roomSizeX, Range (1.0f, 10.0f, 0.01f), 3.0f);
    addFloat (id::roomSizeY, Range (1.0f, 10.0f, 0.01f), 4.7f);
    addFloat (id::listenerX, Range (0.01f, 0.99f, 0.01f), 0.5f);
    addFloat (id::listenerY, Range (0.01f, 0.99f, 0.01f), 0.25f);
    // A skew of 1.0 keeps the control linear; with a step of 1.0, orientation moves in whole
    // units.
    addFloat (id::listenerO, Range (-180.0f, 180.0f, 1.0f, 1.0f), 0.0f);
    addFloat (id::sourceX, Range (0.01f, 0.99f, 0.01f), 0.5f);
    addFloat (id::sourceY, Range (0.01f, 0.99f, 0.01f), 0.75f);
    // A skew below 1 gives the low end more of the control. With skew 0.3, the default 0.05 sits
    // at ((0.05 − 0.005) / 0.985)^0.3 ≈ 0.40 of the travel.
    addFloat (id::damping, Range (0.005f, 0.99f, 0.001f, 0.3f), 0.05f);
    addFloat (id::hfDamping, Range (0.01f, 0.3f, 0.001f, 0.3f), 0.1f);
    addFloat (id::stereoWidth, Range (0.0f, 1.0f, 0.001f, 1.0f), 0.5f);
    addFloat (id::directLevel, Range (-90.0f, 6.0f, 0.1f, 1.0f), 0.0f);
    addFloat (id::reflectionsLevel, Range (-90.0f, 6.0f, 0.1f, 1.0f), 0.0f);

    // The choice list is `receiverNames`, and the default index comes from `Receiver::msCardioid`.
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { id::reverbType, 0 }, id::reverbType,
                                                              receiverNames(), (int) Receiver::msCardioid));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id::update, 0 }, id::update, true));

    return layout;
}

float decibelsToGain (float decibels)
{
    // `0.05 × 2.3025851` is ln(10) / 20, so this is 10^(dB/20); for example, −6 dB gives about
    // 0.501. Any level at or below −100 dB gives exactly 0.
    return decibels > -100.0f ? std::exp (decibels * 0.05f * 2.3025851f) : 0.0f;
}

// Looks each pointer up once, so later reads are plain atomic loads. The pointers point into
// `state`, which must outlive this object.
Values::Values (juce::AudioProcessorValueTreeState& state)
    : roomSizeX (state.getRawParameterValue (ParameterIds::roomSizeX)),
      roomSizeY (state.getRawParameterValue (ParameterIds::roomSizeY)),
      listenerX (state.getRawParameterValue (ParameterIds::listenerX)),
      listenerY (state.getRawParameterValue (ParameterIds::listenerY)),
      listenerO (state.getRawParameterValue (ParameterIds::listenerO)),
      sourceX (state.getRawParameterValue (ParameterIds::sourceX)),
      sourceY (state.getRawParameterValue (ParameterIds::sourceY)),
      damping (state.getRawParameterValue (ParameterIds::damping)),
      hfDamping (state.getRawParameterValue (ParameterIds::hfDamping)),
      stereoWidth (state.getRawParameterValue (ParameterIds::stereoWidth)),
      directLevel (state.getRawParameterValue (ParameterIds::directLevel)),
      reflectionsLevel (state.getRawParameterValue (ParameterIds::reflectionsLevel)),
      reverbType (state.getRawParameterValue (ParameterIds::reverbType)),
      update (state.getRawParameterValue (ParameterIds::update))
{
}

// `noexcept`, and reads only atomics, so it can run on any thread.
IrBoxCalculatorParams Values::makeRequest (double sampleRate) const noexcept
{
    IrBoxCalculatorParams request;
    request.roomX = roomSizeX->load();
    request.roomY = roomSizeY->load();
    // Fraction times room size; for example, 0.5 in a 3.0 room gives 1.5.
    request.listenerX = listenerX->load() * request.roomX;
    request.listenerY = listenerY->load() * request.roomY;
    request.sourceX = sourceX->load() * request.roomX;
    request.sourceY = sourceY->load() * request.roomY;
    request.damping = damping->load();
    request.hfDamping = hfDamping->load();
    // The choice is stored as a float, and the cast truncates it to its index.
    request.reverbType = (int) reverbType->load();
    request.listenerO = listenerO->load();
    request.stereoWidth = stereoWidth->load();
    request.sampleRate = sampleRate;
    return request;
}
} // namespace Parameters
