#pragma once

#include "engine/head/HrtfRing.h"
#include "engine/head/HrtfSet.h"
#include "engine/room/IrBoxCalculator.h"
#include "IrRequest.h"
#include "IrTransfer.h"
#include "IrWorkPlan.h"
#include "OutputStage.h"
#include "engine/measure/ResponseAnalysis.h"
#include "RenderPace.h"
#include "convolution/DirectPath.h"
#include "convolution/RoomConvolver.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <memory>

struct EngineProbe;

// The room engine: computes the reflections and direct-path responses on worker
// threads and applies them to the audio.
class BoxRoomIR
{
public:
    static constexpr int maxCalculators = maxCalculatorThreads;

    BoxRoomIR();
    ~BoxRoomIR();

    // Wires one reflection calculator per physical core (at most maxCalculators).
    void initialize();
    void prepare (juce::dsp::ProcessSpec setup);
    void calculate (const IrBoxCalculatorParams& request);
    bool setIrCaclulatorsParams (const IrBoxCalculatorParams& request);

    float getProgress() const;
    bool getCalculatingState() const;
    bool getBufferTransferState() const { return boxTransfer.getBufferTransferState(); }
    bool isPrepared() const noexcept { return prepared; }
    // No calculator or transfer worker is running.
    bool isIdle() const;
    int getHrtfSize() const noexcept { return hrtf.size; }
    float getHrtfSampleRate() const noexcept { return hrtf.sampleRate; }

    // Audio thread. The host's word that it renders offline lets late
    // background partitions be waited for; so does a host seen to hand blocks
    // faster than real time without saying so.
    void process (juce::AudioBuffer<float>& block, bool hostRendersOffline);

    // True once a request has been accepted since construction or an interrupted prepare.
    bool hasRequest() const noexcept { return currentParams.roomX > 0.0f; }
    // The request computed last (or being computed). Control threads only.
    const IrBoxCalculatorParams& currentRequest() const noexcept { return currentParams; }
    // For offline rendering, off the real-time path: computes the request if it is
    // new, waits for the workers and puts the responses in use at once, without the
    // convolutions' cross-fade. False if the time-out passed first.
    bool makeCurrent (const IrBoxCalculatorParams& request, int timeoutMs);
    // For offline rendering, before each block: the room follows the request as
    // playback would hear it, but in the render's own time, so that the same
    // render always sounds the same. A new room starts at most every eighth of
    // its response's length (1024 samples at least) and comes into use that many
    // samples after it started, cross-faded as a live change is; the block then
    // waits for it if it is not ready, so no block waits longer than one room's
    // computation. The first block after prepare waits for its own room and
    // starts with it. False if the time-out passed first.
    bool followOffline (const IrBoxCalculatorParams& request, bool recompute, int timeoutMs);

    // A listener's own head-related set for the binaural receiver, or null for
    // the built-in one. Not on the audio thread; the next computation uses it.
    void setHrtfSet (std::shared_ptr<const HrtfSet> set);
    const std::shared_ptr<const HrtfSet>& getHrtfSet() const noexcept { return customHrtf; }
    // The seed every calculation's arrival offsets are drawn from.
    void setRandomSeed (juce::int64 seed);

    // Background partition blocks that came too late and were left out.
    std::int64_t getLatePartitions() const noexcept { return boxIr.getLatePartitions(); }
    // Taps of the responses in use.
    int getReflectionsLength() const noexcept { return boxIr.getCurrentIRSize(); }
    double getSampleRate() const noexcept { return preparedSpec.sampleRate; }
    int getDirectLength() const noexcept { return directIr.getCurrentIRSize(); }
    // Reflections responses the audio thread has put in use, and whether one waits.
    int getReflectionsTaken() const noexcept { return boxIr.getResponsesTaken(); }
    bool isReflectionsPending() const noexcept { return boxIr.hasPendingResponse(); }

    // The measures of the responses put in use (direct sound and reflections at unit level).
    ResponseAnalysis& getAnalysis() noexcept { return analysis; }

    float directGain = 1.0f;
    float reflectionsGain = 1.0f;

private:
    friend struct EngineProbe;

    void initialize (int physicalCpus);
    void stopAllWorkers (bool printLines);
    void processChunk (juce::AudioBuffer<float>& block, int start, int numSamples, convolution::Pace pace);
    static juce::uint32 deadlineIn (int timeoutMs);
    // False if the deadline (of the millisecond counter) passed first.
    bool waitUntilIdle (juce::uint32 deadline) const;

    juce::AudioBuffer<float> dryBuffer, spareBuffer;
    convolution::RoomConvolver boxIr;
    convolution::DirectPath directIr;
    std::array<IrBoxCalculator, maxCalculators> calculators;
    IrBoxCalculator directCalculator;
    std::array<std::atomic<bool>, maxCalculators> calculating {};
    std::atomic<bool> directCalculating { false };
    std::array<juce::AudioBuffer<float>, maxCalculators> irBuffers;
    juce::AudioBuffer<float> directBuffer;
    ResponseAnalysis analysis; // outlives the transfers that feed it
    IrTransfer boxTransfer;
    IrTransfer directTransfer;
    IrBoxCalculatorParams currentParams;
    int threadsNum = 0;
    HrtfInUse hrtf;
    std::shared_ptr<const HrtfSet> customHrtf;
    std::array<HighPass, 2> highPassFilters;
    SafetyCeiling safetyCeiling;
    RenderPace renderPace;
    std::int64_t samplesSincePrepare = 0;
    bool prepared = false;
    juce::dsp::ProcessSpec preparedSpec { 44100.0, 1, 2 };
    int startedCalculations = 0;
    // Offline: where the room started last comes into use (-1: none waits), and
    // whether the next block takes the responses waiting.
    std::int64_t offlineInstallAt = -1;
    // The levels the last block ended at (negative: none yet, the first block starts at its own).
    float appliedDirectGain = -1.0f, appliedReflectionsGain = -1.0f;
    bool offlineTakesNow = false;
    int calculationInUse = 0;
    juce::int64 randomSeed = 1;

    JUCE_DECLARE_NON_COPYABLE (BoxRoomIR)
};
