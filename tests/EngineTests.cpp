#include "AllocationCounter.h"
#include "PluginProcessor.h"

#include "TestHelpers.h"

#include <gtest/gtest.h>

namespace
{
IrBoxCalculatorParams defaultRoom (double rate = 44100.0)
{
    IrBoxCalculatorParams p;
    p.roomX = 3.0f, p.roomY = 4.7f;
    p.listenerX = 0.5f * 3.0f, p.listenerY = 0.25f * 4.7f;
    p.sourceX = 0.5f * 3.0f, p.sourceY = 0.75f * 4.7f;
    p.damping = 0.05f, p.hfDamping = 0.1f, p.reverbType = 1, p.stereoWidth = 0.5f;
    p.sampleRate = rate;
    return p;
}

IrBoxCalculatorParams largestRoom (double rate = 44100.0)
{
    auto p = defaultRoom (rate);
    p.roomX = p.roomY = 10.0f;
    p.listenerX = 2.0f, p.listenerY = 3.0f, p.sourceX = 7.0f, p.sourceY = 8.0f;
    p.damping = 0.005f;
    p.reverbType = 3;
    return p;
}

std::string prepareQuietly (BoxRoomIR& engine, double rate, int block = 512, int threads = 2)
{
    testing::internal::CaptureStdout();
    engine.initialize (threads);
    engine.prepare ({ rate, (juce::uint32) block, 2 });
    return testing::internal::GetCapturedStdout();
}

} // namespace

//==============================================================================
TEST (Engine, SizesAndSplitsTheWork)
{
    struct Case
    {
        IrBoxCalculatorParams request;
        int threads, taps;
        int order, length, chunk, directLength;
        std::vector<std::pair<int, int>> rows;
    };
    auto heavy = defaultRoom();
    heavy.damping = 0.99f;
    const Case cases[] = {
        { defaultRoom (48000.0), 8, 139, 76, 60800, 19, 1762,
          { { -75, -56 }, { -56, -37 }, { -37, -18 }, { -18, 1 }, { 1, 20 }, { 20, 39 }, { 39, 58 }, { 58, 76 } } },
        { defaultRoom (44100.0), 12, 128, 76, 55860, 12, 1619, { { -75, -63 }, { -63, -51 }, { 57, 76 } } },
        { defaultRoom (44100.0), 1, 128, 76, 55860, 152, 1619, { { -75, 76 } } },
        { heavy, 4, 128, 0, -1, 0, 1619, { { 1, 1 }, { 1, 1 }, { 1, 1 }, { 1, 0 } } },
        { largestRoom (96000.0), 2, 279, 780, 3118966, 780, -1, { { -779, 1 }, { 1, 780 } } },
    };
    for (const auto& c : cases)
    {
        const auto plan = BoxRoomIR::planWork (c.request, c.threads, c.taps);
        SCOPED_TRACE (std::to_string (c.threads) + " threads, damping " + std::to_string (c.request.damping));
        EXPECT_EQ (plan.order, c.order);
        if (c.length >= 0)
        {
            EXPECT_EQ (plan.reflectionsLength, c.length);
        }
        if (c.directLength >= 0)
        {
            EXPECT_EQ (plan.directLength, c.directLength);
        }
        EXPECT_EQ (plan.chunk, c.chunk);
        // Listed rows are the first ones, or the last one when the list is short.
        for (size_t k = 0; k < c.rows.size(); ++k)
        {
            const size_t index = (k + 1 == c.rows.size()) ? (size_t) c.threads - 1 : k;
            EXPECT_EQ (plan.rowBegin[index], c.rows[k].first) << index;
            EXPECT_EQ (plan.rowEnd[index], c.rows[k].second) << index;
        }
        // Together the calculators cover every row once.
        if (c.order > 0)
        {
            EXPECT_EQ (plan.rowBegin[0], 1 - c.order);
            for (int k = 1; k < c.threads; ++k)
                EXPECT_EQ (plan.rowBegin[(size_t) k], plan.rowEnd[(size_t) k - 1]);
            EXPECT_EQ (plan.rowEnd[(size_t) c.threads - 1], c.order);
        }
    }
}

TEST (Engine, UsesItsTableOrResamplesOneAndSaysSo)
{
    // The compiled tables at their own rates; any other rate, the 44.1 kHz
    // ring resampled to it, 128 taps scaled by the rate.
    struct Case { double rate; float hrtfRate; int taps; const char* lines; };
    const auto resampled = [] (const char* rate)
    {
        static std::vector<std::string> keep;
        keep.push_back (std::string ("Warning : sample rate of ") + rate
                        + " Hz not in possible sample rates, using HRTF resampled to it from 44100 Hz.\n");
        return keep.back().c_str();
    };
    const Case cases[] = {
        { 44100.0, 44100.0f, 128, "Sample rate : 44100 Hz\nHRTF size : 128\n" },
        { 96000.0, 96000.0f, 279, "Sample rate : 96000 Hz\nHRTF size : 279\n" },
        { 50000.0, 50000.0f, 145, resampled ("50000") },
        { 46050.0, 46050.0f, 134, resampled ("46050") },
        { 192000.0, 192000.0f, 557, resampled ("192000") },
        { 32000.0, 32000.0f, 93, resampled ("32000") },
        { 384000.0, 384000.0f, 1115, resampled ("384000") },
    };
    for (const auto& c : cases)
    {
        BoxRoomIR engine;
        const auto out = prepareQuietly (engine, c.rate);
        EXPECT_EQ (engine.getHrtfSampleRate(), c.hrtfRate) << c.rate;
        EXPECT_EQ (engine.getHrtfSize(), c.taps) << c.rate;
        std::ostringstream expected;
        expected << "Actual sampleRate : " << c.rate << " Hz.\n" << c.lines << "BoxRoomIR::prepare has finished. \n";
        EXPECT_EQ (out, expected.str());
    }
}

TEST (Engine, NothingRunsBeforePrepareOrForAnUnchangedRequest)
{
    BoxRoomIR engine;
    testing::internal::CaptureStdout();
    engine.calculate (defaultRoom());
    EXPECT_EQ (testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE (engine.isIdle());
    EXPECT_EQ (engine.getCalculationCount(), 0);

    prepareQuietly (engine, 44100.0);
    testing::internal::CaptureStdout();
    engine.calculate (defaultRoom());
    ASSERT_TRUE (testhelpers::waitUntil ([&] { return engine.isIdle(); }, 10000));
    engine.calculate (defaultRoom());
    const auto out = testing::internal::GetCapturedStdout();
    EXPECT_EQ (engine.getCalculationCount(), 1);
    // A calculator may finish before the next one starts: the lines interleave.
    juce::StringArray lines;
    lines.addLines (out);
    lines.removeEmptyStrings();
    lines.sort (false);
    EXPECT_EQ (lines.joinIntoString ("|"), "Done|Done|Done|Start box thread no 0|Start box thread no 1|Start direct path thread")
        << out;
    EXPECT_LT (out.find ("Start box thread no 0"), out.find ("Start box thread no 1")) << out;
}

TEST (Engine, AChangedRequestIsComputedOnceTheRunningOneIsHeard)
{
    // Requests that come while a room is computed never throw it away: it
    // finishes and is loaded; the newest request is the next one computed.
    BoxRoomIR engine;
    prepareQuietly (engine, 44100.0);
    testing::internal::CaptureStdout();
    engine.calculate (largestRoom());
    ASSERT_TRUE (testhelpers::waitUntil ([&] { return engine.getProgress() > 0.0f; }, 10000));
    for (float x : { 6.0f, 5.0f, 4.0f })
    {
        auto moved = largestRoom();
        moved.sourceX = x;
        const auto start = juce::Time::getMillisecondCounterHiRes();
        engine.calculate (moved);
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 1000.0) << "returns at once, not after the workers";
    }
    EXPECT_EQ (engine.getCalculationCount(), 1);
    ASSERT_TRUE (testhelpers::waitUntil ([&] { return engine.isIdle(); }, 60000));
    EXPECT_TRUE (engine.getBufferTransferState()) << "the first room was loaded";

    auto newest = largestRoom();
    newest.sourceX = 4.0f;
    engine.calculate (newest);
    const auto out = testing::internal::GetCapturedStdout();
    EXPECT_EQ (out.find ("stopped\n"), std::string::npos) << "nothing was stopped:\n" << out;
    EXPECT_EQ (engine.getCalculationCount(), 2);
    EXPECT_TRUE (engine.getCalculatingState());
    // The engine goes out of scope mid-calculation: its destructor must join every worker.
}

TEST (Engine, ProgressIsFullOnlyOnceTheReflectionsAreLoaded)
{
    for (int threads : { 2, 0 })
    {
        BoxRoomIR engine;
        prepareQuietly (engine, 48000.0, 512, threads);
        EXPECT_EQ (engine.getProgress(), 0.0f);

        testing::internal::CaptureStdout();
        engine.calculate (defaultRoom (48000.0));
        float highestBeforeLoad = 0.0f;
        while (! engine.getBufferTransferState())
        {
            highestBeforeLoad = std::max (highestBeforeLoad, engine.getProgress());
            juce::Thread::sleep (1);
        }
        ASSERT_TRUE (testhelpers::waitUntil ([&] { return engine.isIdle(); }, 10000));
        testing::internal::GetCapturedStdout();
        EXPECT_LT (highestBeforeLoad, 1.0f) << threads;
        EXPECT_EQ (engine.getProgress(), 1.0f) << threads;
        EXPECT_FALSE (engine.getCalculatingState());
    }
}

// Keeps what a transfer worker loads.
struct CapturingSink final : convolution::ResponseSink
{
    void loadImpulseResponse (juce::AudioBuffer<float>&& response) override { loaded = std::move (response); ++loads; }
    juce::AudioBuffer<float> loaded;
    int loads = 0;
};

TEST (Engine, TransferMergesIntoAFirstBufferOfAnyLength)
{
    // The first buffer is shorter than the second (say, emptied by an earlier
    // load); the third is clear. The loaded response is the padded sum.
    std::array<juce::AudioBuffer<float>, 3> buffers;
    buffers[0].setSize (2, 50);
    buffers[0].clear();
    buffers[0].setSample (0, 10, 1.0f);
    buffers[1].setSize (2, 100);
    buffers[1].clear();
    buffers[1].setSample (0, 10, 0.5f);
    buffers[1].setSample (1, 99, 0.25f);
    buffers[2].setSize (2, 100);
    buffers[2].clear();
    std::array<std::atomic<bool>, 3> flags {};

    CapturingSink sink;
    IrTransfer transfer;
    transfer.setBuffer (buffers.data());
    transfer.setIr (&sink);
    transfer.setCalculatingBool (flags.data());
    transfer.setThreadsNum (3);
    transfer.setSampleRate (48000.0);
    transfer.run();
    EXPECT_TRUE (transfer.getBufferTransferState());
    EXPECT_EQ (buffers[0].getNumSamples(), 0) << "moved into the convolution";
    EXPECT_EQ (buffers[1].getNumSamples(), 0) << "summed, then let go";

    ASSERT_EQ (sink.loads, 1);
    ASSERT_EQ (sink.loaded.getNumSamples(), 100);
    EXPECT_FLOAT_EQ (sink.loaded.getSample (0, 10), 1.5f);
    EXPECT_FLOAT_EQ (sink.loaded.getSample (1, 99), 0.25f);
    EXPECT_FLOAT_EQ (sink.loaded.getMagnitude (0, 100), 1.5f);
}

TEST (Engine, TransferStoppedWhileWaitingLoadsNothing)
{
    juce::AudioBuffer<float> buffer (2, 10);
    std::atomic<bool> busy { true };
    CapturingSink sink;
    IrTransfer transfer;
    transfer.setBuffer (&buffer);
    transfer.setIr (&sink);
    transfer.setCalculatingBool (&busy);
    transfer.setThreadsNum (1);
    transfer.startThread();
    juce::Thread::sleep (50);
    EXPECT_TRUE (transfer.stopThread (1000));
    EXPECT_FALSE (transfer.getBufferTransferState());
    EXPECT_FALSE (transfer.hasLoaded());
    EXPECT_EQ (sink.loads, 0);
    EXPECT_EQ (buffer.getNumSamples(), 10);
}

//==============================================================================
TEST (Audio, DecibelsToGain)
{
    const std::pair<float, float> cases[] = { { 0.0f, 1.0f }, { 6.0f, 1.9952623f }, { -90.0f, 3.1622776e-5f },
                                              { -20.0f, 0.1f }, { -100.0f, 0.0f }, { -120.0f, 0.0f } };
    for (auto [db, gain] : cases)
        EXPECT_NEAR (ReverbAudioProcessor::decibelsToGain (db), gain, gain * 1e-5f) << db;
    EXPECT_EQ (ReverbAudioProcessor::decibelsToGain (0.0f), 1.0f);
}

TEST (Audio, DryPathHighPassedAndDcRemoved)
{
    BoxRoomIR engine;
    prepareQuietly (engine, 48000.0, 480);
    // Constant input: both dry paths sum to 2, and the 15 Hz high-pass removes it.
    juce::AudioBuffer<float> block (2, 480);
    float first = 0.0f, last = 0.0f;
    for (int n = 0; n < 200; ++n)
    {
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (block.getWritePointer (ch), 0.5f, 480);
        engine.process (block);
        if (n == 0)
            first = block.getSample (0, 0);
        last = block.getMagnitude (0, 0, 480);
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
        engine.setRandomSeed (7);
        prepareQuietly (engine, 44100.0, 512);
        if (withRoom)
        {
            testing::internal::CaptureStdout();
            engine.makeCurrent (defaultRoom(), 20000);
            testing::internal::GetCapturedStdout();
        }
        engine.directGain = 0.5f;
        engine.reflectionsGain = 2.0f;
        juce::AudioBuffer<float> all (2, 4096);
        juce::Random rng (3);
        for (int i = 0; i < 4096; ++i)
            all.setSample (0, i, rng.nextFloat() - 0.5f), all.setSample (1, i, all.getSample (0, i));
        int pos = 0;
        for (size_t k = 0; pos < 4096; ++k)
        {
            const int n = std::min (sizes[k % sizes.size()], 4096 - pos);
            juce::AudioBuffer<float> piece (2, n);
            for (int ch = 0; ch < 2; ++ch)
                piece.copyFrom (ch, 0, all, ch, pos, n);
            engine.process (piece);
            for (int ch = 0; ch < 2; ++ch)
                all.copyFrom (ch, pos, piece, ch, 0, n);
            pos += n;
        }
        return all;
    };
    for (bool withRoom : { false, true })
    {
        const auto reference = render ({ 512 }, withRoom);
        ASSERT_GT (reference.getMagnitude (0, 4096), 0.1f);
        for (const auto& sizes : { std::vector<int> { 64 }, std::vector<int> { 1, 17, 300, 5 }, std::vector<int> { 3000 } })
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
        processor.apvts.getParameter ("SourceX")->setValueNotifyingHost (0.2f + 0.5f * (float) round);
        processor.setIrLoader();
        const int calculation = processor.roomIr.getCalculationCount();
        // Keep processing until the new responses are loaded and well past the cross-fade.
        int afterLoad = 0;
        while (afterLoad < 100 && blocks < 20000)
        {
            block.clear();
            block.setSample (0, 0, 1.0f);
            allocations::Counting counter;
            processor.processBlock (block, midi);
            allocated += counter.count();
            ++blocks;
            if (processor.roomIr.isIdle() && processor.roomIr.getCalculationCount() == calculation)
                ++afterLoad;
            juce::Thread::sleep (1);
        }
        EXPECT_EQ (processor.roomIr.getCalculationCount(), round + 1);
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ (allocated, 0u) << "over " << blocks << " blocks";
}

//==============================================================================
TEST (Control, UpdateOffLeavesTheResponsesAlone)
{
    ReverbAudioProcessor p;
    testing::internal::CaptureStdout();
    p.timerCallback();
    EXPECT_EQ (p.roomIr.getCalculationCount(), 0) << "no calculation before prepareToPlay";
    p.prepareToPlay (44100.0, 512);

    const auto tickAndSettle = [&p]
    {
        p.timerCallback();
        testhelpers::waitUntil ([&] { return p.roomIr.isIdle(); }, 20000);
    };
    auto& roomX = *p.apvts.getParameter ("Room Size X");
    auto& update = *p.apvts.getParameter ("Update");

    tickAndSettle();
    EXPECT_EQ (p.roomIr.getCalculationCount(), 1);
    tickAndSettle();
    EXPECT_EQ (p.roomIr.getCalculationCount(), 1) << "unchanged parameters";

    p.updateEnabled = false; // a drag in progress
    roomX.setValueNotifyingHost (0.2f);
    tickAndSettle();
    EXPECT_EQ (p.roomIr.getCalculationCount(), 1);
    p.updateEnabled = true;
    tickAndSettle();
    EXPECT_EQ (p.roomIr.getCalculationCount(), 2);

    update.setValueNotifyingHost (0.0f);
    roomX.setValueNotifyingHost (0.4f);
    tickAndSettle();
    EXPECT_EQ (p.roomIr.getCalculationCount(), 2) << "\"Update\" off";
    update.setValueNotifyingHost (1.0f);
    tickAndSettle();
    EXPECT_EQ (p.roomIr.getCalculationCount(), 3);

    // A new block size alone recalculates nothing; a new rate does.
    p.prepareToPlay (44100.0, 256);
    tickAndSettle();
    EXPECT_EQ (p.roomIr.getCalculationCount(), 3);
    p.prepareToPlay (48000.0, 256);
    tickAndSettle();
    EXPECT_EQ (p.roomIr.getCalculationCount(), 4);
    testing::internal::GetCapturedStdout();
}

TEST (Control, ARoomNeverComputedIsComputedEvenWithUpdateOff)
{
    ReverbAudioProcessor p;
    p.apvts.getParameter ("Update")->setValueNotifyingHost (0.0f);
    testing::internal::CaptureStdout();
    p.prepareToPlay (44100.0, 512);
    p.timerCallback();
    testhelpers::waitUntil ([&] { return p.roomIr.isIdle(); }, 20000);
    p.timerCallback();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ (p.roomIr.getCalculationCount(), 1);
}

TEST (Control, OfflineRenderUsesTheCurrentRoomFromTheFirstSample)
{
    // Source 2.35 m in front of the listener in the default room.
    ReverbAudioProcessor p;
    p.setNonRealtime (true);
    testing::internal::CaptureStdout();
    p.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    block.clear();
    block.setSample (0, 0, 1.0f);
    p.processBlock (block, midi);
    testing::internal::GetCapturedStdout();

    EXPECT_EQ (p.roomIr.getCalculationCount(), 1);
    // No dry impulse at sample 0; the direct sound arrives after 2.35 m / 340 m/s.
    EXPECT_LT (std::abs (block.getSample (0, 0)), 0.05f);
    const int expected = (int) std::round (2.35 / 340.0 * 48000.0);
    int peak = 0;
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
    const int before = p.roomIr.getReflectionsTaken();
    const int blocks = (int) (seconds * rate / block), ticksEvery = (int) (0.2 * rate / block);
    const auto start = juce::Time::getMillisecondCounterHiRes();
    for (int n = 0; n <= blocks; ++n)
    {
        sourceX.setValueNotifyingHost (sourceX.convertTo0to1 (0.1f + 0.8f * (float) n / (float) blocks));
        if (n % ticksEvery == 0)
            p.timerCallback();
        buffer.clear();
        p.processBlock (buffer, midi);
        const double due = start + 1000.0 * (n + 1) * block / rate / speed;
        while (juce::Time::getMillisecondCounterHiRes() < due)
            juce::Thread::sleep (1);
    }
    const int heard = p.roomIr.getReflectionsTaken() - before;

    // Once the last request is computed and played, it is the final position.
    for (int n = 0; n < 400 && ! (p.roomIr.isIdle() && p.roomIr.getCurrentRequest() == p.makeRequest()
                                  && ! p.roomIr.isReflectionsPending()); ++n)
    {
        p.timerCallback();
        p.processBlock (buffer, midi);
        juce::Thread::sleep (5);
    }
    p.processBlock (buffer, midi);
    testing::internal::GetCapturedStdout();
    std::printf ("[ figures  ] %d responses heard during the ramp\n", heard);
    EXPECT_GE (heard, 15);
    EXPECT_TRUE (p.roomIr.getCurrentRequest() == p.makeRequest());
    EXPECT_NEAR (p.roomIr.getCurrentRequest().sourceX, 0.9f * 3.0f, 1e-5f);
    EXPECT_FALSE (p.roomIr.isReflectionsPending());
}
