/*
 * Builds the parameter layout and its choice lists, and reads the parameters back for the engine.
 * Each choice list is a function-local static built on first use, and the lists' orders fix the
 * indices that sessions and the engine store. createLayout adds the parameters in a fixed order
 * with version hints 0, 1 and 2. Values holds one Finite per parameter, each keeping the state's
 * atomic pointer and the last finite reading it saw. makeRequest turns the relative positions into
 * metres, and keepFinite patches a tree about to be saved from those same readers.
 */
#include "Parameters.h"
#include "engine/room/Materials.h"

#include <cmath>

namespace Parameters
{
const juce::StringArray& receiverNames()
{
    // The choice index is cast to Receiver by makeRequest and by FactoryRooms, so this order must
    // follow Receiver's.
    static const juce::StringArray names { "XY", "MS with Cardio", "MS with Omni", "Binaural" };
    return names;
}

const juce::StringArray& roomModelNames()
{
    static const juce::StringArray names { "Floor plan", "3-D room" };
    return names;
}

namespace
{
// The names of a table's rows, in its order.
template <typename Rows>
juce::StringArray namesOf (const Rows& rows)
{
    juce::StringArray all;
    for (const auto& row : rows)
        all.add (row.name);
    return all;
}
} // namespace

const juce::StringArray& materialNames()
{
    // The order of materials::table() fixes the index that "Floor" and "Ceiling" store, so
    // reordering that table changes what saved sessions mean.
    static const juce::StringArray names = namesOf (materials::table());
    return names;
}

const juce::StringArray& wallNames()
{
    static const juce::StringArray names = []
    {
        // "Damping" at index 0 shifts every material up by one: material 2 is wall choice 3, which
        // matches the walls + 1 in FactoryRooms' box3d.
        juce::StringArray all { "Damping" };
        all.addArray (materialNames());
        return all;
    }();
    return names;
}

const juce::StringArray& furnishingNames()
{
    static const juce::StringArray names = namesOf (materials::furnishings());
    return names;
}

juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
{
    namespace id = ParameterIds;
    using Float = juce::AudioParameterFloat;
    using Range = juce::NormalisableRange<float>;
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    // Version hint 0 marks the parameters of the first layout; the later ones below carry 1 and 2.
    auto addFloat = [&layout] (const char* parameterId, Range range, float defaultValue) {
        layout.add (std::make_unique<Float> (juce::ParameterID { parameterId, 0 }, parameterId, range, defaultValue));
    };

    addFloat (id::roomSizeX, Range (1.0f, 10.0f, 0.01f), 3.0f);
    addFloat (id::roomSizeY, Range (1.0f, 10.0f, 0.01f), 4.7f);
    addFloat (id::listenerX, Range (0.01f, 0.99f, 0.01f), 0.5f);
    addFloat (id::listenerY, Range (0.01f, 0.99f, 0.01f), 0.25f);
    // A skew of 1 keeps the range linear, so 0 degrees sits exactly at the middle.
    addFloat (id::listenerO, Range (-180.0f, 180.0f, 1.0f, 1.0f), 0.0f);
    addFloat (id::sourceX, Range (0.01f, 0.99f, 0.01f), 0.5f);
    addFloat (id::sourceY, Range (0.01f, 0.99f, 0.01f), 0.75f);
    // A skew below 1 gives more of the knob's travel to the low values, where a treated room and a
    // bare one differ.
    addFloat (id::damping, Range (0.005f, 0.99f, 0.001f, 0.3f), 0.05f);
    addFloat (id::hfDamping, Range (0.01f, 0.3f, 0.001f, 0.3f), 0.1f);
    addFloat (id::stereoWidth, Range (0.0f, 1.0f, 0.001f, 1.0f), 0.5f);
    addFloat (id::directLevel, Range (-90.0f, 6.0f, 0.1f, 1.0f), 0.0f);
    addFloat (id::reflectionsLevel, Range (-90.0f, 6.0f, 0.1f, 1.0f), 0.0f);

    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { id::reverbType, 0 }, id::reverbType,
                                                              receiverNames(), (int) Receiver::msCardioid));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id::update, 0 }, id::update, true));

    // The 3-D room's, after every older parameter: hosts and sessions know
    // those by their place too.
    const auto addNewFloat = [&layout] (const char* parameterId, Range range, float defaultValue) {
        // Version hint 1 sets these apart from the original, hint-0 parameters.
        layout.add (std::make_unique<Float> (juce::ParameterID { parameterId, 1 }, parameterId, range, defaultValue));
    };
    const auto addNewChoice = [&layout] (const char* parameterId, const juce::StringArray& choices, int defaultIndex) {
        layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { parameterId, 1 }, parameterId, choices,
                                                                  defaultIndex));
    };
    addNewChoice (id::roomModel, roomModelNames(), (int) RoomModel::floorPlan);
    addNewFloat (id::roomSizeZ, Range (2.0f, 10.0f, 0.01f), 2.7f);
    addNewFloat (id::listenerZ, Range (0.01f, 0.99f, 0.01f), 0.45f);
    addNewFloat (id::sourceZ, Range (0.01f, 0.99f, 0.01f), 0.55f);
    addNewChoice (id::walls, wallNames(), 0);
    addNewChoice (id::floor, materialNames(), materials::woodenFloor);
    addNewChoice (id::ceiling, materialNames(), materials::plaster);
    // Added later still; "Empty" sounds as rooms did before it.
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { id::furnishing, 2 }, id::furnishing,
                                                              furnishingNames(), 0));

    return layout;
}

float decibelsToGain (float decibels)
{
    // 0.05 × 2.3025851 is ln(10) / 20, so exp gives 10^(dB / 20): -6 dB gives about 0.501. From
    // -100 dB down the result is exactly 0 rather than 0.00001.
    return decibels > -100.0f ? std::exp (decibels * 0.05f * 2.3025851f) : 0.0f;
}

Values::Finite::Finite (juce::AudioProcessorValueTreeState& state, const char* id)
    : value (state.getRawParameterValue (id)), lastFinite (value->load())
{
}

float Values::Finite::get() const noexcept
{
    // Relaxed order is enough here: each value is a lone float, and no other data is handed over
    // through it.
    const float v = value->load (std::memory_order_relaxed);
    if (std::isfinite (v))
    {
        // get writes the fallback as it reads, which is why lastFinite is mutable. If a host sets
        // 3.0 and then NaN, the second read still returns 3.0.
        lastFinite.store (v, std::memory_order_relaxed);
        return v;
    }
    return lastFinite.load (std::memory_order_relaxed);
}

Values::Values (juce::AudioProcessorValueTreeState& state)
    : roomSizeX (state, ParameterIds::roomSizeX), roomSizeY (state, ParameterIds::roomSizeY),
      listenerX (state, ParameterIds::listenerX), listenerY (state, ParameterIds::listenerY),
      listenerO (state, ParameterIds::listenerO), sourceX (state, ParameterIds::sourceX),
      sourceY (state, ParameterIds::sourceY), damping (state, ParameterIds::damping),
      hfDamping (state, ParameterIds::hfDamping), stereoWidth (state, ParameterIds::stereoWidth),
      directLevel (state, ParameterIds::directLevel), reflectionsLevel (state, ParameterIds::reflectionsLevel),
      reverbType (state, ParameterIds::reverbType), update (state, ParameterIds::update),
      roomModel (state, ParameterIds::roomModel), roomSizeZ (state, ParameterIds::roomSizeZ),
      listenerZ (state, ParameterIds::listenerZ), sourceZ (state, ParameterIds::sourceZ), walls (state, ParameterIds::walls),
      floor (state, ParameterIds::floor), ceiling (state, ParameterIds::ceiling),
      furnishing (state, ParameterIds::furnishing)
{
}

void Values::keepFinite (juce::ValueTree& state) const
{
    namespace id = ParameterIds;
    // Every parameter must be listed here; one left out would keep its non-number and make the
    // saved state refused on restore.
    const std::pair<const char*, const Finite*> all[] = {
        { id::roomSizeX, &roomSizeX },     { id::roomSizeY, &roomSizeY },
        { id::listenerX, &listenerX },     { id::listenerY, &listenerY },
        { id::listenerO, &listenerO },     { id::sourceX, &sourceX },
        { id::sourceY, &sourceY },         { id::damping, &damping },
        { id::hfDamping, &hfDamping },     { id::stereoWidth, &stereoWidth },
        { id::directLevel, &directLevel }, { id::reflectionsLevel, &reflectionsLevel },
        { id::reverbType, &reverbType },   { id::update, &update },
        { id::roomModel, &roomModel },     { id::roomSizeZ, &roomSizeZ },
        { id::listenerZ, &listenerZ },     { id::sourceZ, &sourceZ },
        { id::walls, &walls },             { id::floor, &floor },
        { id::ceiling, &ceiling },         { id::furnishing, &furnishing },
    };
    for (auto child : state)
    {
        const auto& value = child.getProperty ("value");
        // A child with no "value" property, or with a finite one, is left as it is; only a
        // non-finite value is replaced.
        if (value.isVoid() || std::isfinite ((double) value))
            continue;
        for (const auto& [parameterId, finite] : all)
            if (child.getProperty ("id").toString() == parameterId)
                child.setProperty ("value", finite->get(), nullptr);
    }
}

IrBoxCalculatorParams Values::makeRequest (double sampleRate) const noexcept
{
    IrBoxCalculatorParams request;
    request.roomX = roomSizeX.get();
    request.roomY = roomSizeY.get();
    // Positions are fractions of the room's sides: a listenerX of 0.5 in a 3.0 m room puts the
    // listener 1.5 m along.
    request.listenerX = listenerX.get() * request.roomX;
    request.listenerY = listenerY.get() * request.roomY;
    request.sourceX = sourceX.get() * request.roomX;
    request.sourceY = sourceY.get() * request.roomY;
    request.damping = damping.get();
    request.hfDamping = hfDamping.get();
    // A choice holds its index as a float, and the cast truncates it: 2.0 becomes 2.
    request.reverbType = (int) reverbType.get();
    request.listenerO = listenerO.get();
    request.stereoWidth = stereoWidth.get();
    request.sampleRate = sampleRate;
    request.model = (int) roomModel.get();
    request.roomZ = roomSizeZ.get();
    // Heights scale the same way: the default 0.45 in a 2.7 m room gives 1.215 m.
    request.listenerZ = listenerZ.get() * request.roomZ;
    request.sourceZ = sourceZ.get() * request.roomZ;
    request.walls = (int) walls.get();
    request.floor = (int) floor.get();
    request.ceiling = (int) ceiling.get();
    request.furnishing = (int) furnishing.get();
    return request;
}
} // namespace Parameters
