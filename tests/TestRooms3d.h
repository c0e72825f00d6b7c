#pragma once

// 3-D test rooms, and their whole responses, for the tests and the acoustics
// benchmark alike.
#include "engine/Room3d.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace testrooms3d
{
inline constexpr double rate = 48000.0;

inline IrBoxCalculatorParams box (float x, float y, float z, int walls, int floor, int ceiling)
{
    IrBoxCalculatorParams p;
    p.model = (int) RoomModel::box3d;
    p.roomX = x, p.roomY = y, p.roomZ = z;
    p.listenerX = 0.37f * x, p.listenerY = 0.3f * y, p.listenerZ = 0.45f * z;
    p.sourceX = 0.62f * x, p.sourceY = 0.71f * y, p.sourceZ = 0.55f * z;
    p.walls = walls, p.floor = floor, p.ceiling = ceiling;
    p.damping = 0.05f, p.hfDamping = 0.1f;
    p.reverbType = (int) Receiver::msOmni, p.stereoWidth = 0.0f; // two omnis
    p.sampleRate = rate;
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
