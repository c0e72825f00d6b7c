#pragma once

// 3-D test rooms, and their whole responses, for the tests and the acoustics
// benchmark alike.
#include "engine/room/Room3d.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace testrooms3d
{
inline constexpr double rate = 48000.0;

// Source and listener stand where no two images of the box lie at one
// distance: along each axis neither the sum nor the difference of their
// places is near a whole number of room lengths. (A listener at the source's
// point reflection through the room's centre hears pairs of images at once,
// whose sum in a band swings by several dB with the frequency.)
inline IrBoxCalculatorParams box (float x, float y, float z, int walls, int floor, int ceiling)
{
    IrBoxCalculatorParams p;
    p.model = (int) RoomModel::box3d;
    p.roomX = x, p.roomY = y, p.roomZ = z;
    p.listenerX = 0.2f * x, p.listenerY = 0.45f * y, p.listenerZ = 0.45f * z;
    p.sourceX = 0.5f * x, p.sourceY = 0.8f * y, p.sourceZ = 0.85f * z;
    p.walls = walls, p.floor = floor, p.ceiling = ceiling;
    p.damping = 0.05f, p.hfDamping = 0.1f;
    p.reverbType = (int) Receiver::msOmni, p.stereoWidth = 0.0f; // two omnis
    p.sampleRate = rate;
    return p;
}

// The other listening place of the acoustics table.
inline IrBoxCalculatorParams secondPlace (IrBoxCalculatorParams p)
{
    p.listenerX = 0.5f * p.roomX, p.listenerY = 0.85f * p.roomY, p.listenerZ = 0.55f * p.roomZ;
    p.sourceX = 0.1f * p.roomX, p.sourceY = 0.45f * p.roomY, p.sourceZ = 0.2f * p.roomZ;
    return p;
}

inline int material (const char* name)
{
    const auto& table = materials::table();
    for (size_t i = 0; i < table.size(); ++i)
        if (std::string (table[i].name) == name)
            return (int) i;
    throw std::runtime_error (std::string ("no material ") + name);
}

struct NamedRoom
{
    std::string what;
    IrBoxCalculatorParams request;
};

// Rooms the acoustics are judged in, each at two listening places: a small
// room, a living room, a hall, a corridor and the most reflective cube.
inline std::vector<NamedRoom> acousticRooms()
{
    const int plaster = material ("Plaster"), plasterboardCeiling = material ("Plasterboard ceiling");
    std::vector<NamedRoom> rooms {
        { "small room", box (2.6f, 2.2f, 2.4f, material ("Plasterboard") + 1, material ("Linoleum"), plasterboardCeiling) },
        { "living room", box (5.0f, 4.2f, 2.6f, plaster + 1, material ("Thin carpet"), plaster) },
        { "hall 10 x 10 x 4", box (10.0f, 10.0f, 4.0f, material ("Brick") + 1, material ("Wooden floor"), plasterboardCeiling) },
        { "corridor", box (10.0f, 1.8f, 2.7f, plaster + 1, material ("Linoleum"), plasterboardCeiling) },
        { "10 m cube of ceramic tiles", box (10.0f, 10.0f, 10.0f, materials::ceramicTiles + 1, materials::ceramicTiles, materials::ceramicTiles) },
    };
    for (size_t r = 0, n = rooms.size(); r < n; ++r)
        rooms.push_back ({ rooms[r].what + ", second place", secondPlace (rooms[r].request) });
    return rooms;
}

// Direct sound and reflections, left channel, as one response.
inline std::vector<double> response (const IrBoxCalculatorParams& p)
{
    juce::AudioBuffer<float> direct (2, room3d::directLength (p, 0)), reflections (2, room3d::reflectionsLength (p, 0));
    const auto never = [] { return false; };
    room3d::render (p, HrtfRing {}, 0, true, direct, never);
    room3d::render (p, HrtfRing {}, 0, false, reflections, never);
    std::vector<double> h ((size_t) std::max (direct.getNumSamples(), reflections.getNumSamples()), 0.0);
    for (int i = 0; i < direct.getNumSamples(); ++i)
        h[(size_t) i] += direct.getSample (0, i);
    for (int i = 0; i < reflections.getNumSamples(); ++i)
        h[(size_t) i] += reflections.getSample (0, i);
    return h;
}
} // namespace testrooms3d
