#pragma once

#include "engine/head/HrtfRing.h"
#include "ImageGeometry.h"
#include "engine/IrRequest.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

// Computes one stereo room impulse response by the image-source method, over a
// range of image rows. The engine wires and starts it; it owns nothing it points to.
class IrBoxCalculator : public juce::Thread
{
public:
    // Longest head-related response (at 384 kHz), and so the size of every scratch array.
    static constexpr int maxHrtfSize = maxHrtfTaps;
    static constexpr float smallestDistance = floorPlanSmallestDistance;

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
    void lop (const float* input, float* output, int sampleRate, float hfDamping, int reflectionOrder,
              int passes) const;
    static int proximityIndex (const float* table, int numEntries, float value, bool wrapNegative);
    void addArrayToBuffer (float* destination, const float* source, float gain) const;

    int order = 0;
    int rowBegin = 0;
    int rowEnd = 0;
    int irLength = 0;

private:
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
