#include "IrBoxCalculator.h"
#include "ImageGeometry.h"
#include "engine/IrWorkPlan.h"
#include "Microphones.h"
#include "Room3d.h"
#include "convolution/CpuDispatch.h"
#include "engine/head/HrtfTables.h"

#include <cmath>
#include <iostream>

namespace
{
// dst += gain * kernel, for both channels at once.

VELMORA_CLONES
void addScaledPair (float* __restrict left, float* __restrict right, const float* __restrict leftKernel,
                    const float* __restrict rightKernel, float leftGain, float rightGain, int taps) noexcept
{
    for (int k = 0; k < taps; ++k)
    {
        left[k] += leftGain * leftKernel[k];
        right[k] += rightGain * rightKernel[k];
    }
}

// Where a kernel is not exactly zero: [first, end). Adding exact zeros changes
// nothing, and high orders' one-pole low-pass rounds to exactly zero in float
// (its feed coefficient falls below the spacing of floats next to 1).
std::pair<int, int> nonZeroSpan (const float* kernel, int taps) noexcept
{
    int first = 0, end = taps;
    while (first < end && std::fpclassify (kernel[first]) == FP_ZERO)
        ++first;
    while (end > first && std::fpclassify (kernel[end - 1]) == FP_ZERO)
        --end;
    return { first, end };
}

constexpr float radiansToDegrees = 57.29578f;
constexpr float secondsPerMetre = floorPlanSecondsPerMetre;
constexpr int impulseIndex = 10;

// The binaural receiver's kernels: each direction of the ring low-passed for
// the reflection order last asked of it, with the span where it is not zero.
// The images come order by order, so each direction is filtered once per order.
class BinauralKernels
{
public:
    BinauralKernels (const IrBoxCalculator& calculatorToUse, const HrtfRing& ringToUse, int kernelTaps, int rate,
                     float hfDampingToUse)
        : calculator (calculatorToUse), ring (ringToUse), taps (kernelTaps), sampleRate (rate),
          hfDamping (hfDampingToUse)
    {
        if (taps <= 0)
            return;
        kernels.resize ((size_t) hrtf::slotsPerRing * 2 * (size_t) taps);
        kernelOrder.assign ((size_t) hrtf::slotsPerRing, -1);
        kernelSpan.assign ((size_t) hrtf::slotsPerRing, { 0, 0 });
    }

    // Both ears' kernels of direction k (left, then right `taps` later) at an order.
    std::pair<const float*, std::pair<int, int>> at (int k, int reflections)
    {
        float* kernel = kernels.data() + (size_t) k * 2 * (size_t) taps;
        auto& span = kernelSpan[(size_t) k];
        if (kernelOrder[(size_t) k] != reflections)
        {
            const size_t slot = (size_t) k * (size_t) ring.taps;
            calculator.lop (ring.left + slot, kernel, sampleRate, hfDamping, reflections, 1);
            calculator.lop (ring.right + slot, kernel + taps, sampleRate, hfDamping, reflections, 1);
            kernelOrder[(size_t) k] = reflections;
            const auto spanL = nonZeroSpan (kernel, taps), spanR = nonZeroSpan (kernel + taps, taps);
            span = { std::min (spanL.first, spanR.first), std::max (spanL.second, spanR.second) };
        }
        return { kernel, span };
    }

private:
    const IrBoxCalculator& calculator;
    const HrtfRing ring;
    const int taps, sampleRate;
    const float hfDamping;
    std::vector<float> kernels;
    std::vector<int> kernelOrder;
    std::vector<std::pair<int, int>> kernelSpan;
};
} // namespace

IrBoxCalculator::IrBoxCalculator() : juce::Thread ("calc") {}

IrBoxCalculator::~IrBoxCalculator() = default;

int IrBoxCalculator::currentHrtfSize() const
{
    return hrtfSize == nullptr ? 0 : juce::jlimit (0, maxHrtfSize, *hrtfSize);
}

void IrBoxCalculator::lop (const float* input, float* output, int sampleRate, float hfDamping, int reflectionOrder,
                           int passes) const
{
    const int taps = currentHrtfSize();
    if (taps <= 0)
        return;

    const float x = (float) reflectionOrder * hfDamping;
    const float e = std::exp (-x);
    const float w = e * 125663.703125f; // 2 pi x 20 kHz
    const float d = std::exp (-w / (float) sampleRate);
    const float c = 1.0f - d;

    output[0] = c * input[0];
    for (int k = 1; k < taps; ++k)
        output[k] = d * output[k - 1] + c * input[k];

    for (int pass = 1; pass < passes; ++pass)
    {
        output[0] = c * output[0];
        for (int k = 1; k < taps; ++k)
            output[k] = d * output[k - 1] + c * output[k];
    }
}

int IrBoxCalculator::proximityIndex (const float* table, int numEntries, float value, bool wrapNegative)
{
    if (value < 0.0f && wrapNegative)
        value += 360.0f;
    if (numEntries <= 0)
        return 0;

    float best = 1.0e9f;
    int index = 0;
    for (int k = 0; k < numEntries; ++k)
    {
        const float d = std::abs (table[k] - value);
        if (best > d)
            index = k;
        best = std::min (best, d);
    }
    return index;
}

void IrBoxCalculator::addArrayToBuffer (float* destination, const float* source, float gain) const
{
    const int taps = currentHrtfSize();
    if (taps > 0)
        juce::FloatVectorOperations::addWithMultiply (destination, source, gain, taps);
}

void IrBoxCalculator::run()
{
    // The one-pole tails of high orders sink into denormals, which cost a
    // hundred times a normal multiply-add and are far below audibility.
    juce::ScopedNoDenormals noDenormals;
    calculating->store (true, std::memory_order_relaxed);

    const int length = juce::jmax (0, irLength);
    // The 3-D room writes every sample of its response itself.
    const bool writesEverySample = params.is3d() && rowBegin < rowEnd;
    if (buffer->getNumChannels() != 2 || buffer->getNumSamples() != length)
    {
        // Resized from a cleared buffer, JUCE allocates with calloc: fresh pages
        // come zeroed from the kernel as they are first written, on whichever
        // thread writes them, instead of megabytes of zeros written here first.
        // Where every sample is written anyway, not even that.
        buffer->setSize (0, 0);
        if (writesEverySample)
            buffer->setNotClear();
        else
            buffer->clear();
        buffer->setSize (2, length, false, ! writesEverySample);
    }
    if (! writesEverySample)
        buffer->clear();

    if (threadShouldExit() || rowBegin >= rowEnd)
    {
        finish();
        if (! threadShouldExit())
            std::cout << "Done\n" << std::flush;
        return;
    }

    if (params.is3d())
    {
        const HrtfRing ring3d = exactRing != nullptr && exactRing->left != nullptr
            ? *exactRing
            : compiledHorizontalRing (hrtfSampleRate != nullptr ? *hrtfSampleRate : 44100.0f);
        room3d::render (params, ring3d, currentHrtfSize(), calculateDirectPath, *buffer, [this] { return threadShouldExit(); });
        finish();
        if (! threadShouldExit())
            std::cout << "Done\n" << std::flush;
        return;
    }

    const int n = juce::jlimit (0, maxReflectionOrder, order);
    const int columns = juce::jmax (0, 2 * n - 1);
    const int sampleRate = (int) params.sampleRate;
    const int type = params.reverbType;
    const bool binaural = params.receiver() == Receiver::binaural;
    const float width = params.stereoWidth;
    const HrtfRing ring = exactRing != nullptr && exactRing->left != nullptr
        ? *exactRing
        : compiledHorizontalRing (hrtfSampleRate != nullptr ? *hrtfSampleRate : 44100.0f);
    const int taps = binaural ? juce::jmin (currentHrtfSize(), ring.taps) : currentHrtfSize();

    // Every column's image coordinate, every order's wall loss and, for the
    // microphone receivers, every order's filtered impulse are the same for all
    // rows: work them out once. The values are exactly the per-image ones.
    const int maxReflections = juce::jmax (0, std::abs (rowBegin) + std::abs (rowEnd) + n);
    std::vector<float> columnY ((size_t) columns);
    for (int c = 0; c < columns; ++c)
        columnY[(size_t) c] = imageCoordinate (params.roomY, params.sourceY, c + 1 - n);
    std::vector<double> wallLoss ((size_t) maxReflections + 1);
    for (size_t k = 0; k < wallLoss.size(); ++k)
        wallLoss[k] = std::pow (1.0 - (double) params.damping, (double) k);
    // One filtered impulse per reflection count any image of these rows can
    // have, and the span where it is not zero. An order whose span is empty
    // adds nothing for any receiver (the binaural kernels share its filter), so
    // its images are passed over. The impulse sits at tap 10, or at the last
    // tap of a shorter set's responses; binaural asks only whether the filter
    // passes anything at all, from tap 0, so that a short set is heard too.
    alignas (16) float impulse[maxHrtfSize] = {};
    if (taps > 0)
        impulse[binaural ? 0 : juce::jmin (impulseIndex, taps - 1)] = 1.0f;
    std::vector<float> filteredImpulse;
    std::vector<std::pair<int, int>> impulseSpan ((size_t) maxReflections + 1, { 0, 0 });
    if (type >= 0 && type <= 3 && taps > 0)
    {
        filteredImpulse.resize ((size_t) (maxReflections + 1) * (size_t) taps);
        for (int k = 0; k <= maxReflections; ++k)
        {
            float* filtered = filteredImpulse.data() + (size_t) k * (size_t) taps;
            lop (impulse, filtered, sampleRate, params.hfDamping, k, 1);
            impulseSpan[(size_t) k] = nonZeroSpan (filtered, taps);
        }
    }

    float* left = buffer->getWritePointer (0);
    float* right = buffer->getWritePointer (1);

    // One arrival-time offset per image, drawn in row order as always, so a seed
    // gives the same images whatever order they are added in.
    const int rows = rowEnd - rowBegin;
    std::vector<float> offsets ((size_t) rows * (size_t) columns);
    for (auto& r : offsets)
        r = random.nextFloat();
    std::vector<float> rowX ((size_t) rows);
    for (int i = rowBegin; i < rowEnd; ++i)
        rowX[(size_t) (i - rowBegin)] = imageCoordinate (params.roomX, params.sourceX, i);

    // The images are taken order by order. All arrivals of one order share its
    // low-pass, so the binaural receiver filters each of its 72 directions once
    // per order instead of once per image; and they arrive close together in
    // time, which keeps the buffers' working set in the cache.
    BinauralKernels kernels (*this, ring, binaural ? taps : 0, sampleRate, params.hfDamping);

    const int nearestRow = rowBegin <= 0 && rowEnd > 0 ? 0 : juce::jmin (std::abs (rowBegin), std::abs (rowEnd - 1));
    const int farthestRow = juce::jmax (std::abs (rowBegin), std::abs (rowEnd - 1));
    const int lowestOrder = nearestRow, highestOrder = farthestRow + n - 1;

    const auto addImage = [&] (int i, int j)
    {
        const int c = j + n - 1;
        const float x = rowX[(size_t) (i - rowBegin)];
        const float dx = x - params.listenerX;
        const float towardsListenerX = params.listenerX - x;
        const float y = columnY[(size_t) c];
        const float dy = y - params.listenerY;
        const float dist = juce::jmax (smallestDistance, std::sqrt (dx * dx + dy * dy));
        const float r = offsets[(size_t) (i - rowBegin) * (size_t) columns + (size_t) c];
        const int reflections = std::abs (i) + std::abs (j);
        const int delay = (int) std::round ((double) (secondsPerMetre * dist + 0.001f * r) * params.sampleRate);
        float g = (float) wallLoss[(size_t) juce::jmin (reflections, maxReflections)] / dist;
        if (i == 0 && j == 0)
            g *= calculateDirectPath ? 1.0f : 0.0f;

        // The response ends where its energy does: an image whose kernel runs
        // past the end adds the part before it.
        if (delay < 0 || delay >= length || taps <= 0)
            return;
        const int fits = juce::jmin (taps, length - delay);
        auto [spanFrom, spanTo] = impulseSpan[(size_t) juce::jmin (reflections, maxReflections)];
        spanTo = juce::jmin (spanTo, fits);
        if (spanFrom >= spanTo)
            return;

        const float theta = std::atan2 (dy, towardsListenerX) * radiansToDegrees - params.listenerO;
        const float psi = theta - 90.0f;

        if (binaural)
        {
            float azimuth = std::fmod (psi, 360.0f);
            if (azimuth < 0.0f)
                azimuth += 360.0f;
            const auto [kernel, span] = kernels.at (nearestHorizontalSlot (azimuth), reflections);
            const int from = span.first, to = juce::jmin (span.second, fits);
            if (from >= to)
                return;
            const float gain = 0.707107f * g;
            addScaledPair (left + delay + from, right + delay + from, kernel + from, kernel + taps + from, gain, gain,
                           to - from);
            return;
        }

        const auto gains = microphoneGains (params.receiver(), psi, width, g);
        const float* response = filteredImpulse.data() + (size_t) reflections * (size_t) taps + spanFrom;
        addScaledPair (left + delay + spanFrom, right + delay + spanFrom, response, response, gains.left, gains.right,
                       spanTo - spanFrom);
    };

    for (int k = lowestOrder; k <= highestOrder; ++k)
    {
        if (threadShouldExit())
        {
            finish();
            return;
        }
        for (int i = rowBegin; i < rowEnd; ++i)
        {
            const int rest = k - std::abs (i);
            if (rest < 0 || rest > n - 1)
                continue;
            addImage (i, -rest);
            if (rest > 0)
                addImage (i, rest);
        }
        // Ends where row-by-row progress always ended, one row short of 1: full
        // progress means loaded, and only the engine says that.
        const float done = (float) (k - lowestOrder + 1) / (float) (highestOrder - lowestOrder + 1);
        progress.store (done * (float) (rows - 1) / (float) rows, std::memory_order_relaxed);
    }

    finish();
    std::cout << "Done\n" << std::flush;
}

void IrBoxCalculator::finish()
{
    // The buffer is handed over with the flag; the transfer worker sleeps until told.
    calculating->store (false, std::memory_order_release);
    if (transfer != nullptr)
        transfer->notify();
}
