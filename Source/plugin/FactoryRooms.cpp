#include "FactoryRooms.h"
#include "engine/room/Materials.h"
#include "Parameters.h"

namespace FactoryRooms
{
namespace
{
constexpr auto xy = Receiver::xy, msCardio = Receiver::msCardioid, msOmni = Receiver::msOmni,
               binaural = Receiver::binaural;

// The 3-D room's part of a factory room; a floor plan keeps the defaults.
struct Box
{
    RoomModel model = RoomModel::floorPlan;
    float sizeZ = 2.7f, listenerZ = 0.45f, sourceZ = 0.55f;
    int walls = 0; // 0: the "Damping" knobs; else a material + 1
    int floor = materials::woodenFloor, ceiling = materials::plaster;
    int furnishing = 0;
};

struct Room
{
    const char* name;
    float sizeX, sizeY;
    float listenerX, listenerY, listenerO;
    float sourceX, sourceY;
    float damping, hfDamping, width;
    float directDb, reflectionsDb;
    Receiver receiver;
    Box box {};
};

namespace m = materials;
// A 3-D room of these surfaces, this high, with these heights of listener and source.
constexpr Box box3d (float height, float listenerZ, float sourceZ, int walls, int floor, int ceiling, int furnishing = 0)
{
    return { RoomModel::box3d, height, listenerZ, sourceZ, walls + 1, floor, ceiling, furnishing };
}

// Walls: "Damping" is the share of sound a wall absorbs, so a treated booth
// takes half of it and a bare hall a few per cent. Positions sit on the
// parameters' own steps, so a room recalls exactly. "Default" is the floor
// plan of earlier versions; the others are 3-D rooms whose floor plans are
// those versions' rooms of the same names (the model switched back to "Floor
// plan", they sound as they did). The 3-D rooms are voiced to ring as
// measured rooms of their names do (mid-band reverberation times: booth
// 0.1-0.25 s, bedroom 0.3-0.5, living room 0.4-0.6, classroom 0.43-0.65,
// small hall 0.9-1.4, tiled bathroom about 1, stairwell 2-4, wooden live
// room 0.5-0.9, carpeted room 0.25-0.45), furnished as such rooms are.
constexpr int sparse = 1, furnished = 2, crowded = 3;
constexpr Box booth = box3d (2.2f, 0.68f, 0.73f, m::woodPanelling, m::thickCarpet, m::acousticTiles, sparse);
constexpr Box bedroom = box3d (2.5f, 0.48f, 0.6f, m::plasterboard, m::thickCarpet, m::plasterboardCeiling, furnished);
constexpr Box living = box3d (2.6f, 0.46f, 0.62f, m::plasterboard, m::thickCarpet, m::plasterboardCeiling, furnished);
constexpr Box hall = box3d (5.0f, 0.25f, 0.32f, m::plaster, m::woodenFloor, m::woodPanelling, crowded);
constexpr Room rooms[] = {
    { "Default", 3.0f, 4.7f, 0.5f, 0.25f, 0.0f, 0.5f, 0.75f, 0.05f, 0.1f, 0.5f, 0.0f, 0.0f, msCardio },
    { "Vocal booth", 1.6f, 1.4f, 0.5f, 0.3f, 0.0f, 0.5f, 0.7f, 0.5f, 0.25f, 0.4f, -8.0f, -11.0f, msCardio, booth },
    { "Bedroom", 3.4f, 3.0f, 0.35f, 0.3f, 0.0f, 0.6f, 0.7f, 0.2f, 0.15f, 0.5f, 0.0f, -2.0f, xy, bedroom },
    { "Living room", 5.5f, 4.2f, 0.5f, 0.25f, 0.0f, 0.4f, 0.7f, 0.12f, 0.12f, 0.6f, -1.0f, -3.0f, msCardio, living },
    { "Classroom", 8.0f, 7.0f, 0.5f, 0.8f, 180.0f, 0.5f, 0.15f, 0.06f, 0.08f, 0.7f, 0.0f, 0.0f, msOmni,
      box3d (3.0f, 0.4f, 0.55f, m::plaster, m::linoleum, m::acousticTiles, furnished) },
    { "Small hall", 10.0f, 9.5f, 0.5f, 0.3f, 0.0f, 0.5f, 0.85f, 0.03f, 0.05f, 0.8f, -1.0f, 1.5f, msOmni, hall },
    { "Bedroom, binaural", 3.4f, 3.0f, 0.35f, 0.3f, 0.0f, 0.6f, 0.7f, 0.2f, 0.15f, 0.5f, -1.5f, -3.5f, binaural, bedroom },
    { "Living room, binaural", 5.5f, 4.2f, 0.5f, 0.25f, 0.0f, 0.4f, 0.7f, 0.12f, 0.12f, 0.6f, -1.0f, -2.5f, binaural, living },
    { "Small hall, binaural", 10.0f, 9.5f, 0.5f, 0.3f, 0.0f, 0.5f, 0.85f, 0.03f, 0.05f, 0.8f, 1.0f, 3.5f, binaural, hall },
    // Rooms that show the materials off.
    { "Tiled bathroom", 2.4f, 2.0f, 0.35f, 0.3f, 0.0f, 0.65f, 0.75f, 0.05f, 0.1f, 0.5f, 0.0f, -15.0f, msCardio,
      box3d (2.4f, 0.5f, 0.66f, m::ceramicTiles, m::ceramicTiles, m::plasterboardCeiling, furnished) },
    { "Concrete stairwell", 3.0f, 5.0f, 0.4f, 0.3f, 0.0f, 0.6f, 0.7f, 0.05f, 0.1f, 0.7f, 0.0f, -8.0f, msOmni,
      box3d (10.0f, 0.13f, 0.42f, m::smoothConcrete, m::smoothConcrete, m::woodPanelling, sparse) },
    { "Wooden live room", 6.0f, 5.0f, 0.4f, 0.3f, 0.0f, 0.55f, 0.7f, 0.05f, 0.1f, 0.6f, 0.0f, 0.0f, msCardio,
      box3d (3.2f, 0.4f, 0.5f, m::woodPanelling, m::thinCarpet, m::plasterboardCeiling, sparse) },
    { "Carpeted room with curtains", 4.5f, 4.0f, 0.4f, 0.3f, 0.0f, 0.6f, 0.7f, 0.05f, 0.1f, 0.5f, 0.0f, 0.0f, xy,
      box3d (2.6f, 0.46f, 0.58f, m::plasterboard, m::thickCarpet, m::acousticTiles, sparse) },
};

constexpr int numRooms = (int) (sizeof (rooms) / sizeof (rooms[0]));

bool isRoom (int index) { return index >= 0 && index < numRooms; }
} // namespace

int count() { return numRooms; }

juce::String name (int index) { return isRoom (index) ? juce::String (rooms[index].name) : juce::String(); }

std::vector<std::pair<juce::String, float>> values (int index)
{
    if (! isRoom (index))
        return {};
    const auto& r = rooms[index];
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
             { ParameterIds::roomModel, (float) r.box.model },
             { ParameterIds::roomSizeZ, r.box.sizeZ },
             { ParameterIds::listenerZ, r.box.listenerZ },
             { ParameterIds::sourceZ, r.box.sourceZ },
             { ParameterIds::walls, (float) r.box.walls },
             { ParameterIds::floor, (float) r.box.floor },
             { ParameterIds::ceiling, (float) r.box.ceiling },
             { ParameterIds::furnishing, (float) r.box.furnishing } };
}

void apply (juce::AudioProcessorValueTreeState& parameters, int index)
{
    for (const auto& [id, value] : values (index))
        if (auto* parameter = parameters.getParameter (id))
        {
            const auto normalised = parameters.getParameterRange (id).convertTo0to1 (value);
            parameter->beginChangeGesture();
            parameter->setValueNotifyingHost (normalised);
            parameter->endChangeGesture();
        }
}

int find (const juce::AudioProcessorValueTreeState& parameters)
{
    for (int index = 0; index < numRooms; ++index)
    {
        bool same = true;
        for (const auto& [id, value] : values (index))
        {
            // Compared where the host sees them: a default need not sit on its step.
            const auto* held = parameters.getRawParameterValue (id);
            const auto& range = parameters.getParameterRange (id);
            same = same && held != nullptr
                   && std::abs (range.convertTo0to1 (held->load()) - range.convertTo0to1 (value)) < 1.0e-6f;
        }
        if (same)
            return index;
    }
    return -1;
}
} // namespace FactoryRooms
