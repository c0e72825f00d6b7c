#pragma once

#include "IrRequest.h"

#include <array>

// Beyond the order of the smallest damping; keeps a nonsense request from sizing gigabytes.
inline constexpr int maxReflectionOrder = 1000;
// The most reflection calculators one engine runs.
inline constexpr int maxCalculatorThreads = 12;

// How one request's work is sized and split over the reflection calculators.
struct IrWorkPlan
{
    int order = 0;
    int reflectionsLength = 0;
    int directLength = 0;
    int chunk = 0;
    std::array<int, maxCalculatorThreads> rowBegin {}, rowEnd {};

    // The plan for a request over `threads` calculators (0: sizes only).
    static IrWorkPlan make (const IrBoxCalculatorParams& request, int threads, int hrtfTaps);
    // Longest responses the engine makes at a rate: the largest room at the least damping.
    static IrWorkPlan largest (double sampleRate, int hrtfTaps);
};
