#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

// Equality within the type's own precision: absolutely near zero, relatively elsewhere.
template <typename T>
bool nearlyEqual (T a, T b) noexcept
{
    const auto diff = std::abs (a - b);
    return diff <= std::numeric_limits<T>::min()
        || diff <= std::numeric_limits<T>::epsilon() * std::max (std::abs (a), std::abs (b));
}

// The receivers, in the order of the "Reverb type" choices.
enum class Receiver
{
    xy = 0,
    msCardioid = 1,
    msOmni = 2,
    binaural = 3
};

// The room models, in the order of the "Room Model" choices.
enum class RoomModel
{
    floorPlan = 0,
    box3d = 1
};

// One room impulse-response request: everything a calculation depends on.
struct IrBoxCalculatorParams
{
    float roomX = 0.0f;
    float roomY = 0.0f;
    float listenerX = 0.0f;
    float listenerY = 0.0f;
    float sourceX = 0.0f;
    float sourceY = 0.0f;
    float damping = 0.0f;
    float hfDamping = 0.0f;
    int reverbType = 0; // a Receiver
    float listenerO = 0.0f;
    float stereoWidth = 0.0f;
    double sampleRate = 0.0;
    // The 3-D room: its height, the heights of listener and source (metres),
    // its surfaces (walls: 0 is the "Damping" knobs, else a material + 1) and
    // what stands in it.
    int model = 0; // a RoomModel
    float roomZ = 2.7f;
    float listenerZ = 0.0f;
    float sourceZ = 0.0f;
    int walls = 0;
    int floor = 0;
    int ceiling = 0;
    int furnishing = 0; // an index of materials::furnishings()

    Receiver receiver() const noexcept { return static_cast<Receiver> (reverbType); }
    bool is3d() const noexcept { return model == (int) RoomModel::box3d; }

    bool operator== (const IrBoxCalculatorParams& other) const noexcept
    {
        return nearlyEqual (roomX, other.roomX) && nearlyEqual (roomY, other.roomY)
            && nearlyEqual (listenerX, other.listenerX) && nearlyEqual (listenerY, other.listenerY)
            && nearlyEqual (sourceX, other.sourceX) && nearlyEqual (sourceY, other.sourceY)
            && nearlyEqual (damping, other.damping) && nearlyEqual (hfDamping, other.hfDamping)
            && reverbType == other.reverbType && nearlyEqual (listenerO, other.listenerO)
            && nearlyEqual (stereoWidth, other.stereoWidth) && nearlyEqual (sampleRate, other.sampleRate)
            && model == other.model
            // The 3-D settings change nothing in a floor plan.
            && (! is3d()
                || (nearlyEqual (roomZ, other.roomZ) && nearlyEqual (listenerZ, other.listenerZ)
                    && nearlyEqual (sourceZ, other.sourceZ) && walls == other.walls && floor == other.floor
                    && ceiling == other.ceiling && furnishing == other.furnishing));
    }

    bool operator!= (const IrBoxCalculatorParams& other) const noexcept { return ! (*this == other); }
};
