#pragma once

#include "engine/IrRequest.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

// The plug-in's parameters: IDs, choices, layout, and the request they make.
// The ID strings are what hosts and saved sessions know the parameters by.
namespace ParameterIds
{
inline constexpr const char* roomSizeX = "Room Size X";
inline constexpr const char* roomSizeY = "Room Size Y";
inline constexpr const char* listenerX = "ListenerX";
inline constexpr const char* listenerY = "ListenerY";
inline constexpr const char* listenerO = "ListenerO";
inline constexpr const char* sourceX = "SourceX";
inline constexpr const char* sourceY = "SourceY";
inline constexpr const char* damping = "Damping";
inline constexpr const char* hfDamping = "HF Damping";
inline constexpr const char* stereoWidth = "Stereo Width";
inline constexpr const char* directLevel = "Direct Level";
inline constexpr const char* reflectionsLevel = "Reflections Level";
inline constexpr const char* reverbType = "Reverb type";
inline constexpr const char* update = "Update";
inline constexpr const char* roomModel = "Room Model";
inline constexpr const char* roomSizeZ = "Room Size Z";
inline constexpr const char* listenerZ = "ListenerZ";
inline constexpr const char* sourceZ = "SourceZ";
inline constexpr const char* walls = "Walls";
inline constexpr const char* floor = "Floor";
inline constexpr const char* ceiling = "Ceiling";
inline constexpr const char* furnishing = "Furnishing";
} // namespace ParameterIds

namespace Parameters
{
// The "Reverb type" choices, in the order of Receiver.
const juce::StringArray& receiverNames();
// The "Room Model" choices, in the order of RoomModel.
const juce::StringArray& roomModelNames();
// The surfaces' choices: "Floor" and "Ceiling" take a material; "Walls" takes
// "Damping" (the two knobs) or a material.
const juce::StringArray& materialNames();
const juce::StringArray& wallNames();
// The "Furnishing" choices, in the order of materials::furnishings().
const juce::StringArray& furnishingNames();

juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

// Level in dB to linear gain; -100 dB and below is silence.
float decibelsToGain (float decibels);

// The parameters' values, looked up once: a lookup by ID builds a string,
// which allocates, and the audio thread reads some of them. A value that is not
// a number (a host can send one) is ignored: the last finite one stays.
class Values
{
public:
    explicit Values (juce::AudioProcessorValueTreeState& state);

    // The room the parameters describe, at a sample rate.
    IrBoxCalculatorParams makeRequest (double sampleRate) const noexcept;

    float directLevelDb() const noexcept { return directLevel.get(); }
    float reflectionsLevelDb() const noexcept { return reflectionsLevel.get(); }
    bool updateOn() const noexcept { return update.get() >= 0.5f; }

    // A state about to be saved, with the last finite value wherever a host left
    // one that is not a number: such a state would be refused when restored.
    void keepFinite (juce::ValueTree& state) const;

private:
    // One parameter's value as the host set it, or the last finite one.
    class Finite
    {
    public:
        Finite (juce::AudioProcessorValueTreeState& state, const char* id);
        float get() const noexcept;

    private:
        std::atomic<float>* value;
        mutable std::atomic<float> lastFinite;
    };

    Finite roomSizeX, roomSizeY, listenerX, listenerY, listenerO, sourceX, sourceY, damping, hfDamping, stereoWidth,
        directLevel, reflectionsLevel, reverbType, update, roomModel, roomSizeZ, listenerZ, sourceZ, walls, floor,
        ceiling, furnishing;
};
} // namespace Parameters
