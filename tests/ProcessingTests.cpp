/*
 * Drives the engine and the whole processor through audio blocks and timer ticks to check the
 * signal path and when room responses get recalculated. The audio tests feed BoxRoomIR or
 * ReverbAudioProcessor known input block by block and compare outputs, allocation counts or peak
 * positions. The control tests call timerCallback by hand, wait for roomIr to report idle, and
 * read EngineProbe::calculationCount to see whether a tick started a new calculation. Standard
 * output is captured around preparing and calculating, so their printing stays out of the test
 * log.
 */
#include "AllocationCounter.h"
#include "EngineFixture.h"
#include "plugin/PluginProcessor.h"

#include "TestHelpers.h"

#include <gtest/gtest.h>

namespace
{
using testrooms::defaultRoom;
using testrooms::largestRoom;
using testrooms::prepareQuietly;
} // namespace

//==============================================================================
TEST (Audio, DecibelsToGain)
{
    // The tolerance is relative to the expected gain, so the two zero cases must come out exactly
    // 0. Since -90 dB still gives a nonzero gain and -100 dB gives zero, the cut to silence lies
    // between those two levels.
    const std::pair<float, float> cases[] = { { 0.0f, 1.0f },   { 6.0f, 1.9952623f }, { -90.0f, 3.1622776e-5f },
                                              { -20.0f, 0.1f }, { -100.0f, 0.0f },    { -120.0f, 0.0f } };
    for (auto [db, gain] : cases)
        EXPECT_NEAR (Parameters::decibelsToGain (db), gain, gain * 1e-5f) << db;
    // 0 dB must be exactly unity, not just within tolerance.
    EXPECT_EQ (Parameters::decibelsToGain (0.0f), 1.0f);
}

TEST (Audio, DryPathHighPassedAndDcRemoved)
{
    BoxRoomIR engine;
    prepareQuietly (engine, 48000.0, 480);
    // Constant input: both dry paths sum to 2, and the 15 Hz high-pass removes it.
    juce::AudioBuffer<float> block (2, 480);
    float first = 0.0f, last = 0.0f;
    // 200 blocks of 480 samples at 48 kHz is 2 s, long enough for a 15 Hz high-pass to bring a
    // constant input below 1e-3.
    for (int n = 0; n < 200; ++n)
    {
        // process works in place, so the constant input is written again before each block.
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (block.getWritePointer (ch), 0.5f, 480);
        engine.process (block, false);
        // On the first sample the high-pass has not acted yet, so the step passes: 0.5 through
        // both dry paths gives 1.0.
        if (n == 0)
            first = block.getSample (0, 0);
        // This is the peak of the whole block on channel 0, so a slowly decaying residue anywhere
        // in the last block fails the check.
        last = block.getMagnitude (0, 0, 480);
        // Both outputs must match while the high-pass settles, not only once it has.
        ASSERT_EQ (block.getSample (0, 100), block.getSample (1, 100));
    }
    EXPECT_NEAR (first, 1.0f, 0.01f);
    EXPECT_LT (last, 1e-3f);
}

TEST (Audio, BlockSizesDoNotChangeTheResult)
{
    // The same input in one 512 block, in odd short blocks, and in one block
    // longer than prepared (taken in pieces) comes out the same.
    const auto render = [] (const std::vector<int>& sizes, bool withRoom)
    {
        BoxRoomIR engine;
        // Every render uses the same seed, so any randomness in the engine is identical across the
        // runs being compared.
        engine.setRandomSeed (7);
        prepareQuietly (engine, 44100.0, 512);
        if (withRoom)
        {
            testing::internal::CaptureStdout();
            engine.makeCurrent (defaultRoom(), 20000);
            testing::internal::GetCapturedStdout();
        }
        // Gains are set away from unity so that both the dry and the reflected parts weigh in the
        // comparison.
        engine.directGain = 0.5f;
        engine.reflectionsGain = 2.0f;
        juce::AudioBuffer<float> all (2, 4096);
        // Seeded noise in [-0.5, 0.5), the same on both channels, so every render gets identical
        // input.
        juce::Random rng (3);
        for (int i = 0; i < 4096; ++i)
            all.setSample (0, i, rng.nextFloat() - 0.5f), all.setSample (1, i, all.getSample (0, i));
        int pos = 0;
        // Sizes repeat cyclically through k % sizes.size(). For example, { 1, 17, 300, 5 } gives
        // 1, 17, 300, 5, 1, ... until 4096 samples are used, and { 3000 } gives 3000 then 1096
        // because of the min.
        for (size_t k = 0; pos < 4096; ++k)
        {
            const int n = std::min (sizes[k % sizes.size()], 4096 - pos);
            juce::AudioBuffer<float> piece (2, n);
            // Each piece is copied out, processed in place, and written back over the same range,
            // so `all` ends up holding the output.
            for (int ch = 0; ch < 2; ++ch)
                piece.copyFrom (ch, 0, all, ch, pos, n);
            engine.process (piece, false);
            for (int ch = 0; ch < 2; ++ch)
                all.copyFrom (ch, pos, piece, ch, 0, n);
            pos += n;
        }
        return all;
    };
    for (bool withRoom : { false, true })
    {
        // The reference uses the block size that prepareQuietly was given, 512.
        const auto reference = render ({ 512 }, withRoom);
        // If the reference were silent, the comparisons below would pass trivially.
        ASSERT_GT (reference.getMagnitude (0, 4096), 0.1f);
        for (const auto& sizes :
             { std::vector<int> { 64 }, std::vector<int> { 1, 17, 300, 5 }, std::vector<int> { 3000 } })
        {
            const auto other = render (sizes, withRoom);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 4096; ++i)
                    ASSERT_NEAR (other.getSample (ch, i), reference.getSample (ch, i), 2e-3f)
                        << "room " << withRoom << " first size " << sizes[0] << " sample " << i;
        }
    }
}

TEST (Audio, NoAllocationOnTheAudioPathThroughAResponseSwap)
{
    // The processor's whole audio callback, while its engine computes and swaps responses twice.
    ReverbAudioProcessor processor;
    testing::internal::CaptureStdout();
    processor.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> block (2, 256);
    juce::MidiBuffer midi;
    std::size_t allocated = 0;
    int blocks = 0;
    for (int round = 0; round < 2; ++round)
    {
        // Normalised 0.2 and then 0.7, so each round asks for a different room.
        processor.apvts.getParameter ("SourceX")->setValueNotifyingHost (0.2f + 0.5f * (float) round);
        processor.setIrLoader();
        const int calculation = EngineProbe::calculationCount (processor.roomIr);
        // Keep processing until the new responses are loaded and well past the cross-fade.
        int afterLoad = 0;
        // blocks is not reset between rounds, so the 20000 cap bounds both rounds together, and a
        // calculation that never settles ends the test instead of hanging it.
        while (afterLoad < 100 && blocks < 20000)
        {
            block.clear();
            // An impulse in every block keeps real signal going through the path while responses
            // are swapped.
            block.setSample (0, 0, 1.0f);
            // The counter is made just before processBlock and read just after it, so only that
            // call is measured.
            allocations::Counting counter;
            processor.processBlock (block, midi);
            allocated += counter.count();
            ++blocks;
            if (processor.roomIr.isIdle() && EngineProbe::calculationCount (processor.roomIr) == calculation)
                ++afterLoad;
            // One millisecond per block gives the calculation time to make progress between
            // blocks.
            juce::Thread::sleep (1);
        }
        EXPECT_EQ (EngineProbe::calculationCount (processor.roomIr), round + 1);
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ (allocated, 0u) << "over " << blocks << " blocks";
}

//==============================================================================
TEST (Control, UpdateOffLeavesTheResponsesAlone)
{
    ReverbAudioProcessor p;
    testing::internal::CaptureStdout();
    // A tick before prepareToPlay must not start a calculation.
    p.timerCallback();
    EXPECT_EQ (EngineProbe::calculationCount (p.roomIr), 0) << "no calculation before prepareToPlay";
    p.prepareToPlay (44100.0, 512);

    // Each tick is followed by waiting for the engine to go idle, with 20000 as waitUntil's limit,
    // so counts are read only once any calculation has finished.
    const auto tickAndSettle = [&p]
    {
        p.timerCallback();
        testhelpers::waitUntil ([&] { return p.roomIr.isIdle(); }, 20000);
    };
    auto& roomX = *p.apvts.getParameter ("Room Size X");
    auto& update = *p.apvts.getParameter ("Update");

    tickAndSettle();
    EXPECT_EQ (EngineProbe::calculationCount (p.roomIr), 1);
    tickAndSettle();
    EXPECT_EQ (EngineProbe::calculationCount (p.roomIr), 1) << "unchanged parameters";

    p.updateEnabled = false; // a drag in progress
    roomX.setValueNotifyingHost (0.2f);
    tickAndSettle();
    EXPECT_EQ (EngineProbe::calculationCount (p.roomIr), 1);
    p.updateEnabled = true;
    tickAndSettle();
    EXPECT_EQ (EngineProbe::calculationCount (p.roomIr), 2);

    // The change made while "Update" is off is computed as soon as it is switched back on, which
    // brings the count to 3.
    update.setValueNotifyingHost (0.0f);
    roomX.setValueNotifyingHost (0.4f);
    tickAndSettle();
    EXPECT_EQ (EngineProbe::calculationCount (p.roomIr), 2) << "\"Update\" off";
    update.setValueNotifyingHost (1.0f);
    tickAndSettle();
    EXPECT_EQ (EngineProbe::calculationCount (p.roomIr), 3);

    // A new block size alone recalculates nothing; a new rate does.
    p.prepareToPlay (44100.0, 256);
    tickAndSettle();
    EXPECT_EQ (EngineProbe::calculationCount (p.roomIr), 3);
    p.prepareToPlay (48000.0, 256);
    tickAndSettle();
    EXPECT_EQ (EngineProbe::calculationCount (p.roomIr), 4);
    testing::internal::GetCapturedStdout();
}

TEST (Control, ARoomNeverComputedIsComputedEvenWithUpdateOff)
{
    ReverbAudioProcessor p;
    // "Update" is off before prepareToPlay, yet the first tick computes the room. The second tick,
    // after idle, adds nothing.
    p.apvts.getParameter ("Update")->setValueNotifyingHost (0.0f);
    testing::internal::CaptureStdout();
    p.prepareToPlay (44100.0, 512);
    p.timerCallback();
    testhelpers::waitUntil ([&] { return p.roomIr.isIdle(); }, 20000);
    p.timerCallback();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ (EngineProbe::calculationCount (p.roomIr), 1);
}

TEST (Control, OfflineRenderUsesTheCurrentRoomFromTheFirstSample)
{
    // Source 2.35 m in front of the listener in the default room.
    ReverbAudioProcessor p;
    // In non-realtime mode the first processBlock must already play the computed response, without
    // any timer tick.
    p.setNonRealtime (true);
    testing::internal::CaptureStdout();
    p.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    block.clear();
    block.setSample (0, 0, 1.0f);
    p.processBlock (block, midi);
    testing::internal::GetCapturedStdout();

    EXPECT_EQ (EngineProbe::calculationCount (p.roomIr), 1);
    // No dry impulse at sample 0; the direct sound arrives after 2.35 m / 340 m/s.
    EXPECT_LT (std::abs (block.getSample (0, 0)), 0.05f);
    // 2.35 / 340 × 48000 = 331.76, which rounds to 332 samples.
    const int expected = (int) std::round (2.35 / 340.0 * 48000.0);
    int peak = 0;
    // The search starts at index 1 with the peak initialised to 0, so the peak is the largest
    // sample anywhere in the block.
    for (int i = 1; i < 512; ++i)
        if (std::abs (block.getSample (0, i)) > std::abs (block.getSample (0, peak)))
            peak = i;
    EXPECT_GE (peak, expected);
    EXPECT_LE (peak, expected + 48 + 12);
}

TEST (Control, AutomationIsHeardWhileItMoves)
{
    // A host ramps "SourceX" from 0.1 to 0.9 over 10 s of audio in the default
    // room, played at 2.5 times real time, with the 5 Hz timer ticking in audio
    // time. Rooms along the way are heard, not only the last.
    constexpr double rate = 48000.0, seconds = 10.0, speed = 2.5;
    constexpr int block = 256;
    ReverbAudioProcessor p;
    testing::internal::CaptureStdout();
    p.prepareToPlay (rate, block);
    auto& sourceX = *p.apvts.getParameter ("SourceX");
    sourceX.setValueNotifyingHost (sourceX.convertTo0to1 (0.1f));
    p.timerCallback();
    ASSERT_TRUE (testhelpers::waitUntil ([&] { return p.roomIr.isIdle(); }, 10000));

    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    // The difference in getReflectionsTaken across the ramp counts the responses that were
    // actually played.
    const int before = p.roomIr.getReflectionsTaken();
    // 10 × 48000 / 256 gives 1875 blocks. 0.2 × 48000 / 256 = 37.5 truncates to 37, so a tick
    // comes every 37 blocks, about every 197 ms of audio.
    const int blocks = (int) (seconds * rate / block), ticksEvery = (int) (0.2 * rate / block);
    const auto start = juce::Time::getMillisecondCounterHiRes();
    for (int n = 0; n <= blocks; ++n)
    {
        // The loop runs to n == blocks inclusive, so the last block sets exactly 0.9.
        sourceX.setValueNotifyingHost (sourceX.convertTo0to1 (0.1f + 0.8f * (float) n / (float) blocks));
        if (n % ticksEvery == 0)
            p.timerCallback();
        buffer.clear();
        p.processBlock (buffer, midi);
        // Each block is 256 / 48000 s = 5.33 ms of audio, due every 2.13 ms of wall time at 2.5×.
        // The sleep loop holds the pace of a host.
        const double due = start + 1000.0 * (n + 1) * block / rate / speed;
        while (juce::Time::getMillisecondCounterHiRes() < due)
            juce::Thread::sleep (1);
    }
    const int heard = p.roomIr.getReflectionsTaken() - before;

    // Once the last request is computed and played, it is the final position.
    for (int n = 0; n < 400
         && ! (p.roomIr.isIdle() && EngineProbe::currentRequest (p.roomIr) == p.makeRequest()
               && ! p.roomIr.isReflectionsPending());
         ++n)
    {
        p.timerCallback();
        p.processBlock (buffer, midi);
        juce::Thread::sleep (5);
    }
    p.processBlock (buffer, midi);
    testing::internal::GetCapturedStdout();
    std::printf ("[ figures  ] %d responses heard during the ramp\n", heard);
    // At least 15 of the rooms along the ramp must have been played.
    EXPECT_GE (heard, 15);
    EXPECT_TRUE (EngineProbe::currentRequest (p.roomIr) == p.makeRequest());
    EXPECT_NEAR (EngineProbe::currentRequest (p.roomIr).sourceX, 0.9f * 3.0f, 1e-5f);
    EXPECT_FALSE (p.roomIr.isReflectionsPending());
}
