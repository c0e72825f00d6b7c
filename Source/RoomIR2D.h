#pragma once

#include "HrtfSet.h"
#include "RoomConvolver.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <limits>

// Equality within the type's own precision: absolutely near zero, relatively elsewhere.
template <typename T>
bool nearlyEqual (T a, T b) noexcept
{
    const auto diff = std::abs (a - b);
    return diff <= std::numeric_limits<T>::min()
           || diff <= std::numeric_limits<T>::epsilon() * std::max (std::abs (a), std::abs (b));
}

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
    int reverbType = 0;
    float listenerO = 0.0f;
    float stereoWidth = 0.0f;
    double sampleRate = 0.0;

    bool operator== (const IrBoxCalculatorParams& other) const noexcept
    {
        return nearlyEqual (roomX, other.roomX) && nearlyEqual (roomY, other.roomY)
               && nearlyEqual (listenerX, other.listenerX) && nearlyEqual (listenerY, other.listenerY)
               && nearlyEqual (sourceX, other.sourceX) && nearlyEqual (sourceY, other.sourceY)
               && nearlyEqual (damping, other.damping) && nearlyEqual (hfDamping, other.hfDamping)
               && reverbType == other.reverbType && nearlyEqual (listenerO, other.listenerO)
               && nearlyEqual (stereoWidth, other.stereoWidth) && nearlyEqual (sampleRate, other.sampleRate);
    }

    bool operator!= (const IrBoxCalculatorParams& other) const noexcept { return ! (*this == other); }
};

//==============================================================================
// The horizontal ring of head-related responses the binaural receiver uses:
// slotsPerRing directions, `taps` each, slot-major, for both ears.
struct HrtfRing
{
    const float* left = nullptr;
    const float* right = nullptr;
    int taps = 0;
};

// Head-related taps at a rate: the measured 128 at 44.1 kHz, scaled.
int hrtfTapsAt (double sampleRate);

// Band-limited periodic interpolation of an m-tap response to n taps, times
// gain: how the compiled tables were made from the measured ones, for any n.
void resampleResponse (const float* input, int m, float* output, int n, double gain);

//==============================================================================
// Computes one stereo room impulse response by the image-source method, over a
// range of image rows. The engine wires and starts it; it owns nothing it points to.
class IrBoxCalculator : public juce::Thread
{
public:
    // Longest head-related response (at 384 kHz), and so the size of every scratch array.
    static constexpr int maxHrtfSize = 1115;
    // The gain law's nearest distance: a head's radius. A source cannot come
    // nearer the ears than the head's surface, and 1/r stays below +21 dB.
    static constexpr float smallestDistance = 0.0875f;

    IrBoxCalculator();
    ~IrBoxCalculator() override;

    void run() override;

    void setParams (const IrBoxCalculatorParams& newParams) { params = newParams; }
    void setCalculatingBool (std::atomic<bool>* flag) { calculating = flag; }
    void setBuffer (juce::AudioBuffer<float>* output) { buffer = output; }
    void setCalculateDirectPath (bool includeDirect) { calculateDirectPath = includeDirect; }
    // ring: the engine's horizontal ring made for a rate without a compiled
    // table, or null to use the compiled table of *rate.
    void setHrtfVars (int* size, float* rate, const HrtfRing* ring = nullptr)
    {
        hrtfSize = size;
        hrtfSampleRate = rate;
        exactRing = ring;
    }
    void setRandomSeed (juce::int64 seed) { random.setSeed (seed); }
    // The transfer worker to wake when this calculator has finished.
    void setTransfer (juce::Thread* worker) { transfer = worker; }

    float getProgress() const noexcept { return progress.load (std::memory_order_relaxed); }
    void resetProgress() noexcept { progress.store (0.0f, std::memory_order_relaxed); }

    // One-pole low-pass whose cutoff sinks with the reflection order; hrtfSize taps.
    void lop (const float* input, float* output, int sampleRate, float hfDamping, int reflectionOrder, int passes) const;
    static int proximityIndex (const float* table, int numEntries, float value, bool wrapNegative);
    void addArrayToBuffer (float* destination, const float* source, float gain) const;

    int order = 0;
    int rowBegin = 0;
    int rowEnd = 0;
    int irLength = 0;

private:
    // Image coordinate along one axis: the source mirrored |index| times in the walls.
    static float imageCoordinate (float roomSize, float source, int index);
    int currentHrtfSize() const;
    void finish();

    IrBoxCalculatorParams params;
    std::atomic<float> progress { 0.0f };
    std::atomic<bool>* calculating = nullptr;
    juce::AudioBuffer<float>* buffer = nullptr;
    bool calculateDirectPath = false;
    int* hrtfSize = nullptr;
    float* hrtfSampleRate = nullptr;
    const HrtfRing* exactRing = nullptr;
    juce::Random random;
    juce::Thread* transfer = nullptr;

    JUCE_DECLARE_NON_COPYABLE (IrBoxCalculator)
};

//==============================================================================
// Waits for a set of calculators, sums their buffers and loads the result into a
// convolution, which prepares it on this thread and hands it to the audio thread.
class IrTransfer : public juce::Thread
{
public:
    static constexpr int maxThreads = 12;

    IrTransfer();
    ~IrTransfer() override;

    void run() override;

    void setBuffer (juce::AudioBuffer<float>* first) { buffer = first; }
    void setIr (convolution::ResponseSink* convolution) { ir = convolution; }
    void setCalculatingBool (std::atomic<bool>* firstFlag) { calculating = firstFlag; }
    void setSampleRate (double rate) { sampleRate = rate; }
    void setThreadsNum (int num) { threadsNum = juce::jmin (num, maxThreads); }

    bool getBufferTransferState() const noexcept { return bufferTransferState.load (std::memory_order_acquire); }
    // Whether any response has ever been handed to the convolution.
    bool hasLoaded() const noexcept { return everLoaded.load (std::memory_order_acquire); }

private:
    bool anyCalculating() const;
    void merge();

    juce::AudioBuffer<float>* buffer = nullptr;
    convolution::ResponseSink* ir = nullptr;
    std::atomic<bool>* calculating = nullptr;
    std::atomic<bool> bufferTransferState { false };
    std::atomic<bool> everLoaded { false };
    double sampleRate = 44100.0;
    int threadsNum = 0;

    JUCE_DECLARE_NON_COPYABLE (IrTransfer)
};

//==============================================================================
// Holds both output channels below a ceiling far above any normal level: a
// resonant room or a source on the listener cannot make a speaker-damaging
// peak. Below the ceiling its gain is exactly 1; above it the gain drops at
// once (no look-ahead, no latency) and recovers over about 100 ms.
struct SafetyCeiling
{
    static constexpr float ceilingDecibels = 18.0f;

    void prepare (double sampleRate) noexcept;
    void process (float* left, float* right, int numSamples) noexcept;

    float ceiling = 7.943282f; // +18 dBFS
    float release = 0.0f;
    float envelope = 0.0f;
};

//==============================================================================
// Removes what lies below hearing from one output channel. Its poles sit next to
// 1, where single-precision state adds rounding noise of about -80 dB relative
// to the signal: the state is kept in double.
struct HighPass
{
    void prepare (double sampleRate, double frequency);
    void reset() noexcept { s1 = s2 = 0.0; }
    void process (float* samples, int numSamples) noexcept;

    // Transposed direct form II; until prepared, it passes everything.
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double s1 = 0.0, s2 = 0.0;
};

//==============================================================================
// How one request's work is sized and split over the reflection calculators.
struct IrWorkPlan
{
    int order = 0;
    int reflectionsLength = 0;
    int directLength = 0;
    int chunk = 0;
    std::array<int, IrTransfer::maxThreads> rowBegin {}, rowEnd {};
};

//==============================================================================
// The room engine: computes the reflections and direct-path responses on worker
// threads and applies them to the audio.
class BoxRoomIR
{
public:
    static constexpr int maxCalculators = IrTransfer::maxThreads;

    BoxRoomIR();
    ~BoxRoomIR();

    void initialize();
    void initialize (int physicalCpus);
    void prepare (juce::dsp::ProcessSpec setup);
    void calculate (const IrBoxCalculatorParams& request);
    bool setIrCaclulatorsParams (const IrBoxCalculatorParams& request);

    float getProgress() const;
    bool getCalculatingState() const;
    bool getBufferTransferState() const { return boxTransfer.getBufferTransferState(); }
    bool isPrepared() const noexcept { return prepared; }
    // No calculator or transfer worker is running.
    bool isIdle() const;
    // How many calculations have been started since construction.
    int getCalculationCount() const noexcept { return startedCalculations; }
    int getThreadsNum() const noexcept { return threadsNum; }
    int getHrtfSize() const noexcept { return hrtfSize; }
    float getHrtfSampleRate() const noexcept { return hrtfSampleRate; }

    void process (juce::AudioBuffer<float>& block);

    // True once a request has been accepted since construction or an interrupted prepare.
    bool hasRequest() const noexcept { return currentParams.roomX > 0.0f; }
    // For offline rendering, off the real-time path: computes the request if it is
    // new, waits for the workers and puts the responses in use at once, without the
    // convolutions' cross-fade. False if the time-out passed first.
    bool makeCurrent (const IrBoxCalculatorParams& request, int timeoutMs);

    static IrWorkPlan planWork (const IrBoxCalculatorParams& request, int threads, int hrtfTaps);
    // A listener's own head-related set for the binaural receiver, or null for
    // the built-in one. Not on the audio thread; the next computation uses it.
    void setHrtfSet (std::shared_ptr<const HrtfSet> set);
    const std::shared_ptr<const HrtfSet>& getHrtfSet() const noexcept { return customHrtf; }
    // The seed every calculation's arrival offsets are drawn from.
    void setRandomSeed (juce::int64 seed);

    // Offline renders wait for late background partitions instead of leaving them out.
    void setRenderingOffline (bool offline) noexcept { boxIr.setRenderingOffline (offline); }
    // Background partition blocks that came too late and were left out.
    std::int64_t getLatePartitions() const noexcept { return boxIr.getLatePartitions(); }
    // Taps of the responses in use.
    int getReflectionsLength() const noexcept { return boxIr.getCurrentIRSize(); }
    double getSampleRate() const noexcept { return preparedSpec.sampleRate; }
    int getDirectLength() const noexcept { return directIr.getCurrentIRSize(); }
    // Reflections responses the audio thread has put in use, and whether one waits.
    int getReflectionsTaken() const noexcept { return boxIr.getResponsesTaken(); }
    bool isReflectionsPending() const noexcept { return boxIr.hasPendingResponse(); }
    // The last request accepted for calculation.
    const IrBoxCalculatorParams& getCurrentRequest() const noexcept { return currentParams; }
    // Longest responses the engine makes at a rate: the largest room at the least damping.
    static IrWorkPlan largestWork (double sampleRate, int hrtfTaps);

    float directGain = 1.0f;
    float reflectionsGain = 1.0f;

private:
    void stopAllWorkers (bool printLines);
    void chooseHrtf (double sampleRate);
    // exactRing from a slot-major ring (`stride` taps apart, the first `used` of each) resampled to hrtfSize taps.
    void resampleRing (const float* left, const float* right, int stride, int used, double gain);
    void processChunk (juce::AudioBuffer<float>& block, int start, int numSamples);

    juce::AudioBuffer<float> dryBuffer, spareBuffer;
    convolution::RoomConvolver boxIr;
    convolution::DirectPath directIr;
    std::array<IrBoxCalculator, maxCalculators> calculators;
    IrBoxCalculator directCalculator;
    std::array<std::atomic<bool>, maxCalculators> calculating {};
    std::atomic<bool> directCalculating { false };
    std::array<juce::AudioBuffer<float>, maxCalculators> irBuffers;
    juce::AudioBuffer<float> directBuffer;
    IrTransfer boxTransfer;
    IrTransfer directTransfer;
    IrBoxCalculatorParams currentParams;
    int threadsNum = 0;
    int hrtfSize = 128;
    float hrtfSampleRate = 44100.0f;
    // For a rate without a compiled table: the 44.1 kHz ring resampled to it.
    std::vector<float> exactRingTaps;
    HrtfRing exactRing;
    std::shared_ptr<const HrtfSet> customHrtf;
    std::array<HighPass, 2> highPassFilters;
    SafetyCeiling safetyCeiling;
    bool prepared = false;
    juce::dsp::ProcessSpec preparedSpec { 44100.0, 1, 2 };
    int startedCalculations = 0;
    int calculationInUse = 0;
    juce::int64 randomSeed = 1;

    JUCE_DECLARE_NON_COPYABLE (BoxRoomIR)
};
