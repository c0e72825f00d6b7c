#pragma once

#include "EngineProbe.h"
#include "TestRooms.h"

#include <gtest/gtest.h>

#include <string>

namespace testrooms
{
// Prepares an engine of `threads` calculators, and returns what it printed.
inline std::string prepareQuietly (BoxRoomIR& engine, double rate, int block = 512, int threads = 2)
{
    testing::internal::CaptureStdout();
    EngineProbe::initialize (engine, threads);
    engine.prepare ({ rate, (juce::uint32) block, 2 });
    return testing::internal::GetCapturedStdout();
}
} // namespace testrooms
