#pragma once

// 3-D test rooms, and their whole responses, for the tests and the acoustics
// benchmark alike.
#include "RoomMeasures.h"
#include "engine/room/Room3d.h"

#include <algorithm>
#include <cstdint>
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
// A room's figures as ISO 3382-1 takes them, each the mean of the 500 Hz and
// 1 kHz bands (T30 also per band), beside Barron's revised theory for the
// room's measured decay at this distance: clarity, and the late energy (100 to
// 400 ms after the direct sound) against the direct sound's, in dB, each band
// against Barron's for its own decay. Echo
// density by the mixing time after the direct sound (sqrt(V) ms, at least the
// 20 ms its window spans).
struct MidFigures
{
    double t30 = 0, edt = 0, c50 = 0, barronC50 = 0, echoDensity = 0, lateDb = 0, barronLateDb = 0;
    room3d::Bands t30PerBand {};
};

inline MidFigures midFigures (const IrBoxCalculatorParams& p)
{
    // Padded: the measures' windows may reach past a short room's end.
    auto h = response (p);
    h.resize (h.size() + (size_t) rate, 0.0);
    std::vector<double> directSound;
    {
        juce::AudioBuffer<float> d (2, room3d::directLength (p, 0));
        room3d::render (p, HrtfRing {}, 0, true, d, [] { return false; });
        directSound.assign (d.getReadPointer (0), d.getReadPointer (0) + d.getNumSamples());
        directSound.resize (directSound.size() + (size_t) (0.1 * rate), 0.0);
    }
    const double volume = (double) p.roomX * p.roomY * p.roomZ;
    const double distance = std::hypot (p.sourceX - p.listenerX, p.sourceY - p.listenerY, p.sourceZ - p.listenerZ);
    const int direct = (int) std::lround (distance / 343.0 * rate);
    MidFigures m;
    for (int b = 0; b < materials::bands; ++b)
    {
        const auto band = measures::octaveBand (h, materials::bandCentres[(size_t) b], rate);
        const auto e = measures::schroeder (band);
        m.t30PerBand[(size_t) b] = measures::t30 (e, rate);
        if (b != 2 && b != 3)
            continue;
        m.t30 += 0.5 * m.t30PerBand[(size_t) b], m.edt += 0.5 * measures::edt (e, rate);
        m.c50 += 0.5 * measures::clarity (band, direct, 50.0, rate);
        double late = 0.0, first = 0.0;
        for (int i = direct + (int) (0.1 * rate); i < std::min ((int) band.size(), direct + (int) (0.4 * rate)); ++i)
            late += band[(size_t) i] * band[(size_t) i];
        // The direct sound's own energy in the band, from its response alone:
        // a window around it would hold a reflection from a nearby surface too.
        for (const double v : measures::octaveBand (directSound, materials::bandCentres[(size_t) b], rate))
            first += v * v;
        m.lateDb += 0.5 * 10.0 * std::log10 (late / first);
        // Barron's for the band's own decay: the two bands' decays can differ much.
        const double t = m.t30PerBand[(size_t) b];
        const double reflected = 31200.0 * t / volume * std::exp (-0.04 * distance / t);
        m.barronLateDb += 0.5 * 10.0 * std::log10 (reflected * (std::exp (-13.82 * 0.1 / t) - std::exp (-13.82 * 0.4 / t))
                                                   / (100.0 / (distance * distance)));
    }
    m.barronC50 = measures::barronClarity (50.0, m.t30, volume, distance);
    m.echoDensity = measures::echoDensity (h, std::max (0.02, std::sqrt (volume) / 1000.0) + distance / 343.0, rate);
    return m;
}

// The parameters' default places, which are each other's mirror images
// through the room's centre.
inline IrBoxCalculatorParams defaultPlacement (IrBoxCalculatorParams p)
{
    p.listenerX = 0.5f * p.roomX, p.listenerY = 0.25f * p.roomY, p.listenerZ = 0.45f * p.roomZ;
    p.sourceX = 0.5f * p.roomX, p.sourceY = 0.75f * p.roomY, p.sourceZ = 0.55f * p.roomZ;
    return p;
}

// Seeded places: source and listener at least 1 m apart, each 0.5 m or more from every surface.
inline std::vector<IrBoxCalculatorParams> randomPlacements (const IrBoxCalculatorParams& room, int count, std::uint64_t seed)
{
    std::vector<IrBoxCalculatorParams> all;
    const auto next = [&seed]
    {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return (double) ((seed >> 33) % 1000000) / 1000000.0;
    };
    while ((int) all.size() < count)
    {
        auto p = room;
        const auto at = [&] (float size) { return (float) (0.5 + next() * (size - 1.0)); };
        p.listenerX = at (p.roomX), p.listenerY = at (p.roomY), p.listenerZ = at (p.roomZ);
        p.sourceX = at (p.roomX), p.sourceY = at (p.roomY), p.sourceZ = at (p.roomZ);
        if (std::hypot (p.sourceX - p.listenerX, p.sourceY - p.listenerY, p.sourceZ - p.listenerZ) >= 1.0)
            all.push_back (p);
    }
    return all;
}

// Rooms of mixed materials with a few things in them (furnishing "Sparse"),
// where any placement must sound like the room, and two uniform ones.
inline std::vector<NamedRoom> placementRooms()
{
    const int plaster = material ("Plaster");
    std::vector<NamedRoom> rooms {
        { "small", box (2.6f, 2.2f, 2.4f, material ("Plasterboard") + 1, material ("Linoleum"), material ("Plasterboard ceiling")) },
        { "living room", box (5.0f, 4.2f, 2.6f, plaster + 1, material ("Thin carpet"), plaster) },
        { "classroom", box (8.0f, 7.0f, 3.0f, material ("Brick") + 1, material ("Linoleum"), material ("Acoustic ceiling tiles")) },
        { "hall", box (10.0f, 10.0f, 5.0f, material ("Wood panelling") + 1, material ("Wooden floor"), plaster) },
    };
    for (auto& r : rooms)
        r.request.furnishing = 1;
    return rooms;
}

inline std::vector<NamedRoom> uniformRooms()
{
    const int plaster = material ("Plaster"), wood = material ("Wood panelling");
    return { { "uniform plaster room", box (6.0f, 5.0f, 3.0f, plaster + 1, plaster, plaster) },
             { "uniform wood hall", box (12.0f, 9.0f, 6.0f, wood + 1, wood, wood) } };
}
} // namespace testrooms3d
