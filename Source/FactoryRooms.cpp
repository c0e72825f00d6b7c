/*
 * Holds a fixed table of factory rooms and turns each into a list of parameter-id/value pairs.
 * `apply` writes one room's pairs into the plugin's parameter state as host-visible edits. `find`
 * reads the state back to report which room, if any, it matches exactly. A row and its `values`
 * list share one index, which `apply` and `find` both take.
 */
#include "FactoryRooms.h"
#include "engine/Materials.h"
#include "Parameters.h"

namespace FactoryRooms
{
namespace
{
// Short aliases for the `Receiver` enumerators, so each table row fits on one line.
constexpr auto xy = Receiver::xy, msCardio = Receiver::msCardioid, msOmni = Receiver::msOmni,
               binaural = Receiver::binaural;

// One row of the table, with fields in the order the initialisers below list them. Listener and
// source positions are fractions of the room's sides, not distances: `makeRequest` multiplies them
// by the room size.
struct Room
{
    const char* name;
    float sizeX, sizeY;
    float listenerX, listenerY, listenerO;
    float sourceX, sourceY;
    float damping, hfDamping, width;
    float directDb, reflectionsDb;
    Receiver receiver;
};

// Walls: "Damping" is the share of sound a wall absorbs, so a treated booth
// takes half of it and a bare hall a few per cent. Positions sit on the
// parameters' own steps, so a room recalls exactly.
constexpr Room rooms[] = {
    { "Default", 3.0f, 4.7f, 0.5f, 0.25f, 0.0f, 0.5f, 0.75f, 0.05f, 0.1f, 0.5f, 0.0f, 0.0f, msCardio },
    { "Vocal booth", 1.6f, 1.4f, 0.5f, 0.3f, 0.0f, 0.5f, 0.7f, 0.5f, 0.25f, 0.4f, 0.0f, -6.0f, msCardio },
    { "Bedroom", 3.4f, 3.0f, 0.35f, 0.3f, 0.0f, 0.6f, 0.7f, 0.2f, 0.15f, 0.5f, 0.0f, -2.0f, xy },
    { "Living room", 5.5f, 4.2f, 0.5f, 0.25f, 0.0f, 0.4f, 0.7f, 0.12f, 0.12f, 0.6f, 0.0f, -1.0f, msCardio },
    { "Classroom", 8.0f, 7.0f, 0.5f, 0.8f, 180.0f, 0.5f, 0.15f, 0.06f, 0.08f, 0.7f, 0.0f, 0.0f, msOmni },
    { "Small hall", 10.0f, 9.5f, 0.5f, 0.3f, 0.0f, 0.5f, 0.85f, 0.03f, 0.05f, 0.8f, -2.0f, 0.0f, msOmni },
    { "Bedroom, binaural", 3.4f, 3.0f, 0.35f, 0.3f, 0.0f, 0.6f, 0.7f, 0.2f, 0.15f, 0.5f, 0.0f, -2.0f, binaural },
    { "Living room, binaural", 5.5f, 4.2f, 0.5f, 0.25f, 0.0f, 0.4f, 0.7f, 0.12f, 0.12f, 0.6f, 0.0f, -1.0f, binaural },
    { "Small hall, binaural", 10.0f, 9.5f, 0.5f, 0.3f, 0.0f, 0.5f, 0.85f, 0.03f, 0.05f, 0.8f, -2.0f, 0.0f, binaural },
};

// Computed from the array, so adding a row needs no other change.
constexpr int numRooms = (int) (sizeof (rooms) / sizeof (rooms[0]));

// Every public function that takes an index checks it here; anything outside `[0, numRooms)`
// counts as no room.
bool isRoom (int index) { return index >= 0 && index < numRooms; }
} // namespace

int count() { return numRooms; }

// An invalid index gives an empty string rather than failing.
juce::String name (int index) { return isRoom (index) ? juce::String (rooms[index].name) : juce::String(); }

std::vector<std::pair<juce::String, float>> values (int index)
{
    // With no pairs, `apply` does nothing for a bad index.
    if (! isRoom (index))
        return {};
    const auto& r = rooms[index];
    // The values are plain, not normalised. For example, `roomSizeX` 3.0 on its 1 to 10 range
    // later normalises to (3 − 1) / 9 ≈ 0.222. `update` 1.0 is the bool's "on".
    return { { ParameterIds::roomSizeX, r.sizeX },
             { ParameterIds::roomSizeY, r.sizeY },
             { ParameterIds::listenerX, r.listenerX },
             { ParameterIds::listenerY, r.listenerY },
             { ParameterIds::listenerO, r.listenerO },
             { ParameterIds::sourceX, r.sourceX },
             { ParameterIds::sourceY, r.sourceY },
             { ParameterIds::damping, r.damping },
             { ParameterIds::hfDamping, r.hfDamping },
             { ParameterIds::stereoWidth, r.width },
             { ParameterIds::directLevel, r.directDb },
             { ParameterIds::reflectionsLevel, r.reflectionsDb },
             { ParameterIds::reverbType, (float) r.receiver },
             { ParameterIds::update, 1.0f },
             // Floor plans: the 3-D settings at their defaults.
             { ParameterIds::roomModel, (float) RoomModel::floorPlan },
             { ParameterIds::roomSizeZ, 2.7f },
             { ParameterIds::listenerZ, 0.45f },
             { ParameterIds::sourceZ, 0.55f },
             { ParameterIds::walls, 0.0f },
             { ParameterIds::floor, (float) materials::woodenFloor },
             { ParameterIds::ceiling, (float) materials::plaster } };
}

void apply (juce::AudioProcessorValueTreeState& parameters, int index)
{
    for (const auto& [id, value] : values (index))
        if (auto* parameter = parameters.getParameter (id))
        {
            // `setValueNotifyingHost` takes a 0 to 1 value, so each plain value goes through that
            // parameter's own range, skew included.
            const auto normalised = parameters.getParameterRange (id).convertTo0to1 (value);
            // Bracketing each set in a gesture lets the host record it as one complete edit.
            parameter->beginChangeGesture();
            parameter->setValueNotifyingHost (normalised);
            parameter->endChangeGesture();
        }
}

// Rooms are tried in table order, and the first whose every pair matches wins.
int find (const juce::AudioProcessorValueTreeState& parameters)
{
    for (int index = 0; index < numRooms; ++index)
    {
        // Each id the room lists must be present and equal; the `&&` chain stops testing once one
        // fails.
        bool same = true;
        for (const auto& [id, value] : values (index))
        {
            // Compared where the host sees them: a default need not sit on its step.
            const auto* held = parameters.getRawParameterValue (id);
            const auto& range = parameters.getParameterRange (id);
            // An id the state does not hold makes the room not match.
            same = same && held != nullptr
                   && std::abs (range.convertTo0to1 (held->load()) - range.convertTo0to1 (value)) < 1.0e-6f;
        }
        if (same)
            return index;
    }
    // Any edit after choosing a room, for example moving the listener by one step, makes every row
    // fail, so the result is −1.
    return -1;
}
} // namespace FactoryRooms
