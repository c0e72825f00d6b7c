#pragma once

#include "engine/BoxRoomIR.h"

// What only tests and benchmarks look at in the engine.
struct EngineProbe
{
    // Wires a chosen number of calculators instead of one per physical core.
    static void initialize (BoxRoomIR& engine, int calculators) { engine.initialize (calculators); }
    // Calculations started since construction.
    static int calculationCount (const BoxRoomIR& engine) { return engine.startedCalculations; }
    // The last request accepted for calculation.
    static const IrBoxCalculatorParams& currentRequest (const BoxRoomIR& engine) { return engine.currentParams; }
};
