#pragma once

#include <cmath>

// Seconds per metre for the floor plan's arrival times; deliberately not exactly 1/340.
inline constexpr float floorPlanSecondsPerMetre = 0.0029412f;
// The gain law's nearest distance: a head's radius. A source cannot come
// nearer the ears than the head's surface, and 1/r stays below +21 dB.
inline constexpr float floorPlanSmallestDistance = 0.0875f;

// Image coordinate along one axis: the source mirrored |index| times in the walls.
inline float imageCoordinate (float roomSize, float source, int index)
{
    const float wallPairs = std::ceil ((float) index / 2.0f);
    const float span = (roomSize + roomSize) * wallPairs;
    return (float) ((double) span + std::pow (-1.0, index) * (double) source);
}
