/*
 * Exercises the room engine from the outside: how IrWorkPlan splits reflection rows among
 * calculators, which HRTF table prepare picks and what it prints, when calculate starts work or
 * ignores a request, how progress and loading line up, how IrTransfer merges and hands over
 * buffers, whether a recomputed room sounds identical, and how ResponseAnalysis pairs the two
 * halves of one calculation. Most tests capture stdout with gtest's internal helpers, because the
 * engine reports through printed lines. They prepare engines through prepareQuietly and read
 * hidden counters through EngineProbe. Waits are bounded by testhelpers::waitUntil timeouts, so a
 * hung worker fails the test instead of blocking it.
 */
#include "DspHelpers.h"
#include "EngineFixture.h"

#include <gtest/gtest.h>

namespace
{
using testrooms::defaultRoom;
using testrooms::largestRoom;
using testrooms::prepareQuietly;
} // namespace

//==============================================================================
TEST (Engine, SizesAndSplitsTheWork)
{
    // One expected plan. A negative length or directLength means that value is not checked.
    struct Case
    {
        IrBoxCalculatorParams request;
        int threads, taps;
        int order, length, chunk, directLength;
        // Half-open [begin, end) row ranges. They are compared against the first calculators, and
        // the final pair against the last calculator.
        std::vector<std::pair<int, int>> rows;
    };
    // With damping 0.99 the plan is expected to have order 0 and a chunk of 0, with degenerate
    // ranges such as {1, 1} and {1, 0}.
    auto heavy = defaultRoom();
    heavy.damping = 0.99f;
    // First case, traced: order 76 gives rows -75 to 75, which is 151 rows. With 8 calculators and
    // a chunk of 19, seven ranges span 19 rows each and the last, from 58 to 76, spans 18. With 12
    // calculators and a chunk of 12, the last range takes the remainder: 57 to 76, which is 19
    // rows.
    const Case cases[] = {
        { defaultRoom (48000.0),
          8,
          139,
          76,
          -1,
          19,
          1762,
          { { -75, -56 }, { -56, -37 }, { -37, -18 }, { -18, 1 }, { 1, 20 }, { 20, 39 }, { 39, 58 }, { 58, 76 } } },
        { defaultRoom (44100.0), 12, 128, 76, -1, 12, 1619, { { -75, -63 }, { -63, -51 }, { 57, 76 } } },
        { defaultRoom (44100.0), 1, 128, 76, -1, 152, 1619, { { -75, 76 } } },
        { heavy, 4, 128, 0, -1, 0, 1619, { { 1, 1 }, { 1, 1 }, { 1, 1 }, { 1, 0 } } },
        { largestRoom (96000.0), 2, 279, 780, -1, 780, -1, { { -779, 1 }, { 1, 780 } } },
    };
    for (const auto& c : cases)
    {
        const auto plan = IrWorkPlan::make (c.request, c.threads, c.taps);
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
            // Maps listed pairs to calculator indices. With 3 pairs and 12 threads, k = 0, 1, 2
            // checks calculators 0, 1 and 11.
            const size_t index = (k + 1 == c.rows.size()) ? (size_t) c.threads - 1 : k;
            EXPECT_EQ (plan.rowBegin[index], c.rows[k].first) << index;
            EXPECT_EQ (plan.rowEnd[index], c.rows[k].second) << index;
        }
        // Together the calculators cover every row once.
        if (c.order > 0)
        {
            // Coverage check: ranges must start at 1 - order, each must begin where the previous
            // ended, and the last must end at order. It is skipped for order 0, where there are no
            // rows.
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
    struct Case
    {
        double rate;
        float hrtfRate;
        int taps;
        const char* lines;
    };
    // Builds the warning line expected when a rate has no compiled table.
    const auto resampled = [] (const char* rate)
    {
        static std::vector<std::string> keep;
        keep.push_back (std::string ("Warning : sample rate of ") + rate
                        + " Hz not in possible sample rates, using HRTF resampled to it from 44100 Hz.\n");
        return keep.back().c_str();
    };
    // Resampled tap counts are 128 scaled by rate / 44100 and rounded to nearest. For 50000 Hz,
    // 145.1 gives 145. For 46050 Hz, 133.7 gives 134. For 384000 Hz, 1114.6 gives 1115. The 96000
    // Hz table's 279 also matches 278.6 rounded.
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
        // The stream prints 44100.0 as "44100", matching the engine's own formatting of the rate.
        expected << "Actual sampleRate : " << c.rate << " Hz.\n" << c.lines << "BoxRoomIR::prepare has finished. \n";
        EXPECT_EQ (out, expected.str());
    }
}

TEST (Engine, NothingRunsBeforePrepareOrForAnUnchangedRequest)
{
    BoxRoomIR engine;
    testing::internal::CaptureStdout();
    // Before prepare, calculate must neither print nor count as a started calculation.
    engine.calculate (defaultRoom());
    EXPECT_EQ (testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE (engine.isIdle());
    EXPECT_EQ (EngineProbe::calculationCount (engine), 0);

    prepareQuietly (engine, 44100.0);
    testing::internal::CaptureStdout();
    // After prepare with 2 calculators, one request starts two box threads and a direct-path
    // thread, each ending with "Done".
    engine.calculate (defaultRoom());
    ASSERT_TRUE (testhelpers::waitUntil ([&] { return engine.isIdle(); }, 10000));
    // The identical request after completion is ignored, so the count stays at 1.
    engine.calculate (defaultRoom());
    const auto out = testing::internal::GetCapturedStdout();
    EXPECT_EQ (EngineProbe::calculationCount (engine), 1);
    // A calculator may finish before the next one starts: the lines interleave.
    juce::StringArray lines;
    lines.addLines (out);
    lines.removeEmptyStrings();
    // Sorting makes the check independent of how the workers' lines interleave. The next check
    // then restores the one ordering guarantee: box threads start in index order.
    lines.sort (false);
    EXPECT_EQ (lines.joinIntoString ("|"),
               "Done|Done|Done|Start box thread no 0|Start box thread no 1|Start direct path thread")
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
    // The largest room keeps the workers busy long enough for later requests to arrive
    // mid-calculation.
    engine.calculate (largestRoom());
    ASSERT_TRUE (testhelpers::waitUntil ([&] { return engine.getProgress() > 0.0f; }, 10000));
    for (float x : { 6.0f, 5.0f, 4.0f })
    {
        auto moved = largestRoom();
        moved.sourceX = x;
        const auto start = juce::Time::getMillisecondCounterHiRes();
        // Each changed request must return within a second and must not start a calculation while
        // one runs.
        engine.calculate (moved);
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 1000.0)
            << "returns at once, not after the workers";
    }
    EXPECT_EQ (EngineProbe::calculationCount (engine), 1);
    ASSERT_TRUE (testhelpers::waitUntil ([&] { return engine.isIdle(); }, 60000));
    // Only reached after the engine is idle, so the first room's reflections must have been handed
    // over.
    EXPECT_TRUE (engine.getBufferTransferState()) << "the first room was loaded";

    auto newest = largestRoom();
    newest.sourceX = 4.0f;
    // Once idle, this request makes the count 2 and leaves the engine calculating.
    engine.calculate (newest);
    const auto out = testing::internal::GetCapturedStdout();
    // A "stopped" line would mean a running calculation had been cancelled.
    EXPECT_EQ (out.find ("stopped\n"), std::string::npos) << "nothing was stopped:\n" << out;
    EXPECT_EQ (EngineProbe::calculationCount (engine), 2);
    EXPECT_TRUE (engine.getCalculatingState());
    // The engine goes out of scope mid-calculation: its destructor must join every worker.
}

TEST (Engine, ProgressIsFullOnlyOnceTheReflectionsAreLoaded)
{
    // The same check runs with 2 and with 0 calculators passed to initialize.
    for (int threads : { 2, 0 })
    {
        BoxRoomIR engine;
        prepareQuietly (engine, 48000.0, 512, threads);
        EXPECT_EQ (engine.getProgress(), 0.0f);

        testing::internal::CaptureStdout();
        engine.calculate (defaultRoom (48000.0));
        float highestBeforeLoad = 0.0f;
        // Polls every millisecond until the transfer reports a load, recording the highest
        // progress seen before it.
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
    // Copies the buffer rather than keeping a reference, and counts calls so tests can tell one
    // load from none.
    void loadImpulseResponse (const juce::AudioBuffer<float>& response) override
    {
        loaded.makeCopyOf (response);
        ++loads;
    }
    juce::AudioBuffer<float> loaded;
    int loads = 0;
};

TEST (Engine, TransferMergesIntoAFirstBufferOfAnyLength)
{
    // The first buffer is shorter than the second (say, emptied by an earlier
    // load); the third is clear. The loaded response is the padded sum.
    std::array<juce::AudioBuffer<float>, 3> buffers;
    // Shorter first buffer: 50 samples, with 1.0 at channel 0, sample 10.
    buffers[0].setSize (2, 50);
    buffers[0].clear();
    buffers[0].setSample (0, 10, 1.0f);
    buffers[1].setSize (2, 100);
    buffers[1].clear();
    // The second buffer adds 0.5 at the same spot, so the merged sample should be 1.5. The 0.25 at
    // sample 99 lies beyond the first buffer's length and must survive the padding.
    buffers[1].setSample (0, 10, 0.5f);
    buffers[1].setSample (1, 99, 0.25f);
    buffers[2].setSize (2, 100);
    buffers[2].clear();
    // All flags are false, so run does not wait on any calculator; the stopped-transfer test shows
    // a true flag keeps it waiting.
    std::array<std::atomic<bool>, 3> flags {};

    CapturingSink sink;
    IrTransfer transfer;
    transfer.setBuffer (buffers.data());
    transfer.setIr (&sink);
    transfer.setCalculatingBool (flags.data());
    transfer.setThreadsNum (3);
    transfer.setSampleRate (48000.0);
    // Called directly, so the transfer runs on the test thread and finishes before the checks.
    transfer.run();
    EXPECT_TRUE (transfer.getBufferTransferState());
    EXPECT_EQ (buffers[0].getNumSamples(), 0) << "moved into the convolution";
    EXPECT_EQ (buffers[1].getNumSamples(), 0) << "summed, then let go";

    ASSERT_EQ (sink.loads, 1);
    ASSERT_EQ (sink.loaded.getNumSamples(), 100);
    EXPECT_FLOAT_EQ (sink.loaded.getSample (0, 10), 1.5f);
    EXPECT_FLOAT_EQ (sink.loaded.getSample (1, 99), 0.25f);
    // A peak of 1.5 shows the clear third buffer added nothing.
    EXPECT_FLOAT_EQ (sink.loaded.getMagnitude (0, 100), 1.5f);
}

// Each recomputation is made in the memory of a response handed over before
// (a floor plan's is then cleared, a 3-D room's written whole): a room
// computed again, after another, plays exactly as it did the first time.
TEST (Engine, ARoomComputedAgainInLentMemoryIsTheSame)
{
    auto floorPlan = defaultRoom (48000.0), box = floorPlan;
    // The same room as a 3-D box, so both models are checked for repeatability.
    box.model = (int) RoomModel::box3d;
    for (const auto& room : { floorPlan, box })
    {
        BoxRoomIR engine;
        prepareQuietly (engine, 48000.0);
        testing::internal::CaptureStdout();
        // The impulse response as heard, from silence.
        const auto heard = [&]
        {
            // Re-preparing before each capture makes the convolution start from silence, so both
            // captures see the same history.
            engine.prepare ({ 48000.0, 512, 2 });
            // The output holds the reflections plus one extra block, so the response tail fits.
            juce::AudioBuffer<float> block (2, 512), out (2, engine.getReflectionsLength() + 512);
            for (int at = 0; at < out.getNumSamples(); at += block.getNumSamples())
            {
                block.clear();
                if (at == 0)
                    block.setSample (0, 0, 1.0f), block.setSample (1, 0, 1.0f);
                engine.process (block, true);
                // Trims the final block. For a reflections length of 1000, out is 1512 samples:
                // blocks land at 0, 512 and 1024, and the last copies only 488.
                const int n = std::min (block.getNumSamples(), out.getNumSamples() - at);
                for (int ch = 0; ch < 2; ++ch)
                    out.copyFrom (ch, at, block, ch, 0, n);
            }
            return out;
        };
        auto moved = room;
        moved.sourceX *= 0.8f;
        // makeCurrent is given up to 60000 ms to finish the room and load it.
        ASSERT_TRUE (engine.makeCurrent (room, 60000));
        const auto first = heard();
        ASSERT_TRUE (engine.makeCurrent (moved, 60000));
        // Computing a different room in between means the repeat runs in memory that already held
        // another response.
        ASSERT_TRUE (engine.makeCurrent (room, 60000));
        const auto again = heard();
        testing::internal::GetCapturedStdout();
        ASSERT_EQ (first.getNumSamples(), again.getNumSamples());
        float largest = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < first.getNumSamples(); ++i)
                largest = std::max (largest, std::abs (first.getSample (ch, i) - again.getSample (ch, i)));
        // Exact equality, not a tolerance: any stale sample left in reused memory fails here.
        EXPECT_EQ (largest, 0.0f) << (room.is3d() ? "3-D room" : "floor plan");
        EXPECT_GT (first.getMagnitude (0, first.getNumSamples()), 0.0f);
    }
}

TEST (Engine, TransferStoppedWhileWaitingLoadsNothing)
{
    juce::AudioBuffer<float> buffer (2, 10);
    // A busy calculator flag keeps the transfer waiting, so stopping it must abandon the load.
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
    // The buffer keeps its 10 samples, showing nothing was moved out.
    EXPECT_EQ (buffer.getNumSamples(), 10);
}

//==============================================================================
TEST (Engine, TheAnalysisMeasuresBothHalvesOfOneCalculationTogether)
{
    // A short room's reflections, then a long room's. The long room's direct
    // sound comes first and its reflections well after: no result may measure
    // the new direct sound with the old reflections.
    constexpr double rate = 48000.0;
    // Direct builds a unit impulse at sample 0. Otherwise it builds seeded noise scaled by 10^(-3
    // i / (t60 * rate)), which is -60 dB at i = t60 * rate, for example sample 19200 when t60 is
    // 0.4 s. A t60 of 0 is only paired with direct, so that branch never divides by it.
    const auto response = [] (double t60, bool direct)
    {
        auto b = std::make_shared<juce::AudioBuffer<float>> (2, (int) (2.5 * rate));
        b->clear();
        juce::Random noise (7);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < b->getNumSamples(); ++i)
                b->setSample (ch, i, direct ? (i == 0 ? 1.0f : 0.0f)
                                            : 0.3f * (2.0f * noise.nextFloat() - 1.0f)
                                                  * (float) std::pow (10.0, -3.0 * i / (t60 * rate)));
        return std::shared_ptr<const juce::AudioBuffer<float>> (std::move (b));
    };
    ResponseAnalysis analysis;
    analysis.watch (true);
    // Polls every 10 ms for up to 10 s for a result newer than the given generation. On timeout it
    // returns whatever is latest, which may be stale or null.
    const auto resultAfter = [&] (int generation)
    {
        for (int waited = 0; waited < 10000; waited += 10)
        {
            if (auto r = analysis.latest(); r != nullptr && r->generation > generation)
                return r;
            juce::Thread::sleep (10);
        }
        return analysis.latest();
    };
    // Both halves carry tag 1, so the analysis can pair them into one result.
    analysis.offerDirect (response (0.0, true), rate, 1);
    analysis.offerReflections (response (0.4, false), rate, 1);
    const auto shortRoom = resultAfter (0);
    ASSERT_NE (shortRoom, nullptr);
    EXPECT_NEAR (shortRoom->figures.midT30(), 0.4, 0.08);

    analysis.offerDirect (response (0.0, true), rate, 2);
    // A direct half tagged 2 arrives without its reflections. After 300 ms the latest result must
    // still be the short room's.
    juce::Thread::sleep (300);
    EXPECT_EQ (analysis.latest()->generation, shortRoom->generation) << "measured before the reflections came";
    analysis.offerReflections (response (1.2, false), rate, 2);
    const auto longRoom = resultAfter (shortRoom->generation);
    EXPECT_GT (longRoom->generation, shortRoom->generation);
    // The 20% tolerance matches the 0.08 allowed on the 0.4 s room.
    EXPECT_NEAR (longRoom->figures.midT30(), 1.2, 0.24);
    analysis.watch (false);
}
