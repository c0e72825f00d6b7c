#include "RoomIR2D.h"
#include "CpuDispatch.h"
#include "hrtf/HrtfTables.h"

#include <cmath>
#include <complex>
#include <iostream>

namespace
{
// Diagnostics: one line each, numbers in the stream's default format.
template <typename... Parts>
void printLine (const Parts&... parts)
{
    (std::cout << ... << parts) << std::endl;
}

struct HrtfPair
{
    const float* left;
    const float* right;
    int stride;
};

HrtfPair hrtfTablesFor (float rate)
{
    if (juce::approximatelyEqual (rate, 48000.0f))
        return { lhrtf48, rhrtf48, hrtf::taps48 };
    if (juce::approximatelyEqual (rate, 88200.0f))
        return { lhrtf88, rhrtf88, hrtf::taps88 };
    if (juce::approximatelyEqual (rate, 96000.0f))
        return { lhrtf96, rhrtf96, hrtf::taps96 };
    return { lhrtf44, rhrtf44, hrtf::taps44 };
}

using Approx = juce::dsp::FastMathApproximations;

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

// The horizontal ring's nearest direction by the calculator's proximity rule
// (plain distance, first of equals), looked for only next to the 5-degree step
// the azimuth falls on instead of through all 72.
int nearestHorizontalSlot (const float* ring, float azimuth) noexcept
{
    const int guess = juce::jlimit (0, hrtf::slotsPerRing - 1, (int) (azimuth * 0.2f + 0.5f));
    int index = juce::jmax (0, guess - 1);
    float best = 1.0e9f;
    for (int k = juce::jmax (0, guess - 1); k <= juce::jmin (hrtf::slotsPerRing - 1, guess + 1); ++k)
    {
        const float d = std::abs (ring[k] - azimuth);
        if (best > d)
            index = k;
        best = std::min (best, d);
    }
    return index;
}

constexpr float degreesToRadians = 0.017453292f;
constexpr float radiansToDegrees = 57.29578f;
// Seconds per metre for the arrival time; deliberately not exactly 1/340.
constexpr float secondsPerMetre = 0.0029412f;
constexpr int impulseIndex = 10;
// Beyond the order of the smallest damping; keeps a nonsense request from sizing gigabytes.
constexpr int maxOrder = 1000;
} // namespace

//==============================================================================
int hrtfTapsAt (double sampleRate)
{
    return (int) std::lround ((double) hrtf::taps44 * sampleRate / 44100.0);
}

void resampleResponse (const float* input, int m, float* output, int n, double gain)
{
    if (m <= 0 || n <= 0)
        return;
    // The spectrum of the m-periodic input, bins 0 … m/2 (the rest mirror them).
    const int half = m / 2;
    std::vector<std::complex<double>> twiddles ((size_t) m), spectrum ((size_t) half + 1);
    for (int t = 0; t < m; ++t)
        twiddles[(size_t) t] = std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * t / m);
    for (int k = 0; k <= half; ++k)
        for (int t = 0; t < m; ++t)
            spectrum[(size_t) k] += (double) input[t] * twiddles[(size_t) (((long long) k * t) % m)];

    // Bins below both Nyquists keep both signs. Widening, the old Nyquist bin
    // stands for both signs of its frequency, half each; narrowing, the new
    // Nyquist bin keeps its cosine half.
    const int both = std::min (half, (n + 1) / 2);
    std::vector<double> cosines ((size_t) n), sines ((size_t) n);
    for (int j = 0; j < n; ++j)
    {
        cosines[(size_t) j] = std::cos (2.0 * juce::MathConstants<double>::pi * j / n);
        sines[(size_t) j] = std::sin (2.0 * juce::MathConstants<double>::pi * j / n);
    }
    const double scale = gain / m;
    for (int t = 0; t < n; ++t)
    {
        double sum = spectrum[0].real();
        for (int k = 1; k < both; ++k)
        {
            const size_t j = (size_t) (((long long) k * t) % n);
            sum += 2.0 * (spectrum[(size_t) k].real() * cosines[j] - spectrum[(size_t) k].imag() * sines[j]);
        }
        if (n > m)
            sum += spectrum[(size_t) half].real() * cosines[(size_t) (((long long) half * t) % n)];
        else if (n % 2 == 0 && n / 2 <= half)
            sum += spectrum[(size_t) (n / 2)].real() * cosines[(size_t) (((long long) (n / 2) * t) % n)];
        output[t] = (float) (sum * scale);
    }
}

//==============================================================================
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

float IrBoxCalculator::imageCoordinate (float roomSize, float source, int index)
{
    const float wallPairs = std::ceil ((float) index / 2.0f);
    const float span = (roomSize + roomSize) * wallPairs;
    return (float) ((double) span + std::pow (-1.0, index) * (double) source);
}

void IrBoxCalculator::run()
{
    // The one-pole tails of high orders sink into denormals, which cost a
    // hundred times a normal multiply-add and are far below audibility.
    juce::ScopedNoDenormals noDenormals;
    calculating->store (true, std::memory_order_relaxed);

    alignas (16) float impulse[maxHrtfSize] = {};
    impulse[impulseIndex] = 1.0f;

    const int length = juce::jmax (0, irLength);
    if (buffer->getNumChannels() != 2 || buffer->getNumSamples() != length)
        buffer->setSize (2, length);
    buffer->clear();

    if (threadShouldExit() || rowBegin >= rowEnd)
    {
        finish();
        if (! threadShouldExit())
            std::cout << "Done\n" << std::flush;
        return;
    }

    const int n = juce::jlimit (0, maxOrder, order);
    const int columns = juce::jmax (0, 2 * n - 1);
    const int sampleRate = (int) params.sampleRate;
    const int type = params.reverbType;
    const float width = params.stereoWidth;
    const int binauralRing = hrtf::horizontalRing * hrtf::slotsPerRing;
    HrtfRing ring;
    if (exactRing != nullptr && exactRing->left != nullptr)
        ring = *exactRing;
    else
    {
        const auto table = hrtfTablesFor (hrtfSampleRate != nullptr ? *hrtfSampleRate : 44100.0f);
        const size_t start = (size_t) binauralRing * (size_t) table.stride;
        ring = { table.left + start, table.right + start, table.stride };
    }
    const int taps = type == 3 ? juce::jmin (currentHrtfSize(), ring.taps) : currentHrtfSize();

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
    // its images are passed over.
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
    std::vector<float> kernels;
    std::vector<int> kernelOrder;
    std::vector<std::pair<int, int>> kernelSpan;
    if (type == 3 && taps > 0)
    {
        kernels.resize ((size_t) hrtf::slotsPerRing * 2 * (size_t) taps);
        kernelOrder.assign ((size_t) hrtf::slotsPerRing, -1);
        kernelSpan.assign ((size_t) hrtf::slotsPerRing, { 0, 0 });
    }
    const float* ringAzimuths = azimuths + binauralRing;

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

        if (delay < 0 || delay + taps > length || taps <= 0)
            return;
        const auto [spanFrom, spanTo] = impulseSpan[(size_t) juce::jmin (reflections, maxReflections)];
        if (spanFrom >= spanTo)
            return;

        const float theta = std::atan2 (dy, towardsListenerX) * radiansToDegrees - params.listenerO;
        const float psi = theta - 90.0f;
        float leftGain = 0.0f, rightGain = 0.0f;

        switch (type)
        {
            case 0:
            {
                const float cosLeft = 1.0f + Approx::cos ((psi + 45.0f * width) * degreesToRadians);
                const float cosRight = 1.0f + Approx::cos ((psi - 45.0f * width) * degreesToRadians);
                leftGain = (float) (0.5 * (double) g * (double) cosLeft);
                rightGain = (float) (0.5 * (double) g * (double) cosRight);
                break;
            }
            case 1:
            {
                const float psiRad = psi * degreesToRadians;
                const double mid = 0.5 * (1.0 + (double) Approx::cos (psiRad));
                const float side = width * Approx::sin (psiRad);
                leftGain = (float) ((double) g * (mid - (double) side));
                rightGain = (float) ((double) g * (mid + (double) side));
                break;
            }
            case 2:
            {
                const float side = width * Approx::sin (psi * degreesToRadians);
                leftGain = g * (1.0f - side);
                rightGain = g * (1.0f + side);
                break;
            }
            case 3:
            {
                float azimuth = std::fmod (psi, 360.0f);
                if (azimuth < 0.0f)
                    azimuth += 360.0f;
                const int k = nearestHorizontalSlot (ringAzimuths, azimuth);
                float* kernel = kernels.data() + (size_t) k * 2 * (size_t) taps;
                auto& span = kernelSpan[(size_t) k];
                if (kernelOrder[(size_t) k] != reflections)
                {
                    const size_t slot = (size_t) k * (size_t) ring.taps;
                    lop (ring.left + slot, kernel, sampleRate, params.hfDamping, reflections, 1);
                    lop (ring.right + slot, kernel + taps, sampleRate, params.hfDamping, reflections, 1);
                    kernelOrder[(size_t) k] = reflections;
                    const auto spanL = nonZeroSpan (kernel, taps), spanR = nonZeroSpan (kernel + taps, taps);
                    span = { std::min (spanL.first, spanR.first), std::max (spanL.second, spanR.second) };
                }
                if (span.first >= span.second)
                    return;
                const float gain = 0.707107f * g;
                const int from = span.first;
                addScaledPair (left + delay + from, right + delay + from, kernel + from, kernel + taps + from, gain,
                               gain, span.second - from);
                return;
            }
            default:
                return;
        }

        const float* response = filteredImpulse.data() + (size_t) reflections * (size_t) taps + spanFrom;
        addScaledPair (left + delay + spanFrom, right + delay + spanFrom, response, response, leftGain, rightGain,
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

//==============================================================================
IrTransfer::IrTransfer() : juce::Thread ("transfer") {}

IrTransfer::~IrTransfer() = default;

bool IrTransfer::anyCalculating() const
{
    for (int k = 0; k < threadsNum; ++k)
        if (calculating[k].load (std::memory_order_acquire))
            return true;
    return false;
}

void IrTransfer::merge()
{
    auto& first = buffer[0];
    for (int k = 1; k < threadsNum; ++k)
    {
        const auto& other = buffer[k];
        if (other.getNumSamples() == 0 || other.hasBeenCleared())
            continue;

        // Never add past the end of the first buffer: grow it, zero-filled, instead.
        if (other.getNumSamples() > first.getNumSamples() || first.getNumChannels() < 2)
            first.setSize (2, juce::jmax (other.getNumSamples(), first.getNumSamples()), true, true);

        for (int ch = 0; ch < juce::jmin (2, other.getNumChannels()); ++ch)
            first.addFrom (ch, 0, other, ch, 0, other.getNumSamples());
    }
}

void IrTransfer::run()
{
    bufferTransferState.store (false, std::memory_order_release);

    // Woken by each calculator as it finishes, and by the engine when it stops us.
    for (;;)
    {
        if (threadShouldExit())
            return;
        if (! anyCalculating())
            break;
        wait (-1);
    }

    merge();
    // The other calculators' buffers are summed in; their memory can go now.
    for (int k = 1; k < threadsNum; ++k)
        buffer[k].setSize (0, 0);
    if (buffer[0].getNumSamples() > 0)
    {
        ir->loadImpulseResponse (std::move (buffer[0]));
        buffer[0].setSize (0, 0);
        everLoaded.store (true, std::memory_order_release);
    }

    bufferTransferState.store (true, std::memory_order_release);
}

//==============================================================================
BoxRoomIR::BoxRoomIR() = default;

BoxRoomIR::~BoxRoomIR()
{
    stopAllWorkers (false);
}

void BoxRoomIR::stopAllWorkers (bool printLines)
{
    std::array<juce::Thread*, maxCalculators + 3> workers {};
    for (size_t k = 0; k < calculators.size(); ++k)
        workers[k] = &calculators[k];
    workers[maxCalculators] = &directCalculator;
    workers[maxCalculators + 1] = &boxTransfer;
    workers[maxCalculators + 2] = &directTransfer;

    std::array<bool, maxCalculators + 3> wasRunning {};
    for (size_t k = 0; k < workers.size(); ++k)
        wasRunning[k] = workers[k]->isThreadRunning();

    // A calculation cut short must run again: forget its request.
    if (getCalculatingState() || directCalculating.load() || boxTransfer.isThreadRunning()
        || directTransfer.isThreadRunning())
        currentParams = {};

    // Transfers first, so that none of them loads a half-computed response;
    // everyone is asked at once so they wind down in parallel.
    boxTransfer.signalThreadShouldExit();
    directTransfer.signalThreadShouldExit();
    boxTransfer.notify();
    directTransfer.notify();
    for (auto* worker : workers)
        worker->signalThreadShouldExit();

    // A worker finishes at most one row after the request, so waiting for it
    // is always short; it is never killed.
    const auto stop = [&] (size_t index, const std::string& running, const std::string& stopped)
    {
        const bool report = printLines && wasRunning[index];
        if (report)
            printLine (running);
        workers[index]->waitForThreadToExit (-1);
        if (report)
            printLine (stopped);
    };

    for (int k = 0; k < maxCalculators; ++k)
        stop ((size_t) k, "Thread no " + std::to_string (k) + " running", "Thread no " + std::to_string (k) + " stopped");
    stop (maxCalculators, "Thread direct running", "Thread direct stopped");
    stop (maxCalculators + 1, "Box IR thread running", "Thread box IR stopped");
    stop (maxCalculators + 2, "Thread direct running", "Thread direct IR stopped");
}

void BoxRoomIR::initialize()
{
    const int physical = juce::SystemStats::getNumPhysicalCpus();
    printLine ("Number of CPUs : ", juce::SystemStats::getNumCpus());
    printLine ("Number of physical CPUs : ", juce::SystemStats::getNumPhysicalCpus());
    initialize (physical);
}

void BoxRoomIR::initialize (int physicalCpus)
{
    // Rewiring under running workers would pull their buffers away.
    stopAllWorkers (false);

    threadsNum = juce::jlimit (0, maxCalculators, physicalCpus);

    for (int k = 0; k < threadsNum; ++k)
    {
        auto& calculator = calculators[(size_t) k];
        calculator.setCalculateDirectPath (false);
        calculator.setHrtfVars (&hrtfSize, &hrtfSampleRate, &exactRing);
        calculator.setCalculatingBool (&calculating[(size_t) k]);
        calculator.setBuffer (&irBuffers[(size_t) k]);
        calculator.setTransfer (&boxTransfer);
    }

    boxTransfer.setBuffer (irBuffers.data());
    boxTransfer.setIr (&boxIr);
    boxTransfer.setCalculatingBool (calculating.data());
    boxTransfer.setThreadsNum (threadsNum);

    directCalculator.setCalculatingBool (&directCalculating);
    directCalculator.setBuffer (&directBuffer);
    directCalculator.setCalculateDirectPath (true);
    directCalculator.setHrtfVars (&hrtfSize, &hrtfSampleRate, &exactRing);
    directCalculator.setTransfer (&directTransfer);

    directTransfer.setBuffer (&directBuffer);
    directTransfer.setIr (&directIr);
    directTransfer.setCalculatingBool (&directCalculating);
    directTransfer.setThreadsNum (1);

    directIr.reset();
}

void BoxRoomIR::resampleRing (const float* left, const float* right, int stride, int used, double gain)
{
    const size_t perEar = (size_t) hrtf::slotsPerRing * (size_t) hrtfSize;
    exactRingTaps.assign (2 * perEar, 0.0f);
    for (int k = 0; k < hrtf::slotsPerRing; ++k)
    {
        const size_t from = (size_t) k * (size_t) stride, to = (size_t) k * (size_t) hrtfSize;
        resampleResponse (left + from, used, exactRingTaps.data() + to, hrtfSize, gain);
        resampleResponse (right + from, used, exactRingTaps.data() + perEar + to, hrtfSize, gain);
    }
    exactRing = { exactRingTaps.data(), exactRingTaps.data() + perEar, hrtfSize };
}

void BoxRoomIR::chooseHrtf (double sampleRate)
{
    exactRing = {};
    hrtfSampleRate = 0.0f;

    // A listener's own set, resampled to the rate. Its responses are cut where
    // they would outgrow the calculators' kernels (only far above 96 kHz).
    if (customHrtf != nullptr)
    {
        const auto& set = *customHrtf;
        const double ratio = sampleRate / set.sampleRate;
        const int used = juce::jmin (set.taps, (int) std::floor (IrBoxCalculator::maxHrtfSize / ratio));
        hrtfSampleRate = (float) sampleRate;
        hrtfSize = juce::jlimit (1, IrBoxCalculator::maxHrtfSize, (int) std::lround (used * ratio));
        resampleRing (set.left.data(), set.right.data(), set.taps, used, 1.0 / ratio);
        printLine ("HRTF : ", set.name.toStdString(), ", ", hrtfSize, " taps at ", sampleRate, " Hz");
        return;
    }

    // The four compiled tables serve their own rates; any other rate gets the
    // 44.1 kHz horizontal ring resampled to it, so that binaural sounds the same
    // at every rate (the nearest table played at another rate is out of tune).
    for (float tabled : { 44100.0f, 48000.0f, 88200.0f, 96000.0f })
        if (std::abs ((double) tabled - sampleRate) < 1e-6)
            hrtfSampleRate = tabled;

    if (hrtfSampleRate > 0.0f)
    {
        hrtfSize = hrtfTapsAt (hrtfSampleRate);
        printLine ("Sample rate : ", hrtfSampleRate, " Hz");
        printLine ("HRTF size : ", hrtfSize);
    }
    else
    {
        hrtfSampleRate = (float) sampleRate;
        // Beyond the range hosts use, the 384 kHz ring serves.
        const double ringRate = juce::jlimit (8000.0, 384000.0, sampleRate);
        hrtfSize = juce::jlimit (1, IrBoxCalculator::maxHrtfSize, hrtfTapsAt (ringRate));
        const size_t ringStart = (size_t) (hrtf::horizontalRing * hrtf::slotsPerRing) * (size_t) hrtf::taps44;
        resampleRing (lhrtf44 + ringStart, rhrtf44 + ringStart, hrtf::taps44, hrtf::taps44, 44100.0 / ringRate);
        printLine ("Warning : sample rate of ", sampleRate,
                   " Hz not in possible sample rates, using HRTF resampled to it from 44100 Hz.");
    }
}

void BoxRoomIR::setHrtfSet (std::shared_ptr<const HrtfSet> set)
{
    // The calculators read the ring while they run.
    stopAllWorkers (false);
    customHrtf = std::move (set);
    if (prepared)
        chooseHrtf (preparedSpec.sampleRate);
    // The binaural room in use was heard through the old set: compute it again.
    if (currentParams.reverbType == 3)
        currentParams = {};
}

void BoxRoomIR::prepare (juce::dsp::ProcessSpec setup)
{
    stopAllWorkers (false);

    const int maxBlock = (int) juce::jmax (1u, setup.maximumBlockSize);
    if (dryBuffer.getNumSamples() != maxBlock || dryBuffer.getNumChannels() != 2)
        dryBuffer.setSize (2, maxBlock);
    setup.maximumBlockSize = (juce::uint32) maxBlock;
    setup.numChannels = 2;

    printLine ("Actual sampleRate : ", setup.sampleRate, " Hz.");

    chooseHrtf (setup.sampleRate);

    boxTransfer.setSampleRate (setup.sampleRate);
    directTransfer.setSampleRate (setup.sampleRate);

    if (spareBuffer.getNumSamples() != maxBlock)
        spareBuffer.setSize (1, maxBlock);

    // Until a room is computed each path must pass the signal unchanged.
    const auto loadUnitImpulseUnlessLoaded = [] (convolution::ResponseSink& path, const IrTransfer& transfer)
    {
        if (transfer.hasLoaded())
            return;
        juce::AudioBuffer<float> unit (2, 1);
        unit.setSample (0, 0, 1.0f);
        unit.setSample (1, 0, 1.0f);
        path.loadImpulseResponse (std::move (unit));
    };
    loadUnitImpulseUnlessLoaded (boxIr, boxTransfer);
    loadUnitImpulseUnlessLoaded (directIr, directTransfer);

    // Preparing also puts the newest loaded response in use at once.
    // Sized for the longest head-related responses, so that any set fits later.
    const auto largest = largestWork (setup.sampleRate, IrBoxCalculator::maxHrtfSize);
    boxIr.prepare (setup.sampleRate, largest.reflectionsLength, (int) setup.maximumBlockSize);
    directIr.prepare (largest.directLength);

    for (auto& filter : highPassFilters)
    {
        filter.prepare (setup.sampleRate, 15.0);
        filter.reset();
    }

    safetyCeiling.prepare (setup.sampleRate);

    preparedSpec = setup;
    calculationInUse = startedCalculations;
    prepared = true;
    std::cout << "BoxRoomIR::prepare has finished. \n";
}

IrWorkPlan BoxRoomIR::largestWork (double sampleRate, int hrtfTaps)
{
    IrBoxCalculatorParams largest;
    largest.roomX = largest.roomY = 10.0f;
    largest.damping = 0.005f; // the least "Damping" allows
    largest.sampleRate = sampleRate;
    return planWork (largest, 0, hrtfTaps);
}

IrWorkPlan BoxRoomIR::planWork (const IrBoxCalculatorParams& request, int threads, int hrtfTaps)
{
    IrWorkPlan plan;

    // Reflections until (1 - damping)^N has fallen to 2 % (34 dB).
    const double quotient = -1.6989700043360187 / (double) std::log10 (1.0f - request.damping);
    plan.order = std::isfinite (quotient) && quotient > 0.0 ? (int) juce::jmin (quotient, (double) maxOrder) : 0;

    const float diagonal = std::sqrt (request.roomX * request.roomX + request.roomY * request.roomY);
    const double rate = std::isfinite (request.sampleRate) ? juce::jmax (0.0, request.sampleRate) : 0.0;
    const double oneMs = std::trunc (rate * (double) 0.001f);
    const float longestPath = (float) (plan.order + 1) * (diagonal * 0.0029411765f);
    plan.reflectionsLength = (int) (std::ceil ((double) longestPath * rate) + oneMs + hrtfTaps);
    plan.directLength = (int) (oneMs + hrtfTaps + std::ceil ((double) (diagonal * 0.005882353f) * rate));

    if (threads > 0)
    {
        plan.chunk = (int) std::floor ((float) (2 * plan.order) / (float) threads);
        for (int k = 0; k < juce::jmin (threads, maxCalculators); ++k)
        {
            plan.rowBegin[(size_t) k] = 1 - plan.order + k * plan.chunk;
            plan.rowEnd[(size_t) k] = k == threads - 1 ? plan.order : plan.rowBegin[(size_t) k] + plan.chunk;
        }
    }
    return plan;
}

bool BoxRoomIR::setIrCaclulatorsParams (const IrBoxCalculatorParams& request)
{
    if (request == currentParams)
        return false;

    currentParams = request;
    for (int k = 0; k < threadsNum; ++k)
        calculators[(size_t) k].setParams (request);
    directCalculator.setParams (request);
    return true;
}

void BoxRoomIR::calculate (const IrBoxCalculatorParams& request)
{
    // Before prepare the thread count, table and rate mean nothing yet.
    if (! prepared || request == currentParams)
        return;

    // A calculation under way is never thrown away: it finishes and is heard,
    // and the newest request is offered again by the next tick (latest wins).
    // So a drag or an automation ramp is heard as it moves, and this call never
    // waits for workers to stop.
    if (! isIdle())
        return;

    stopAllWorkers (true); // all finished: this only joins them
    setIrCaclulatorsParams (request);

    const auto plan = planWork (request, threadsNum, hrtfSize);
    for (int k = 0; k < threadsNum; ++k)
    {
        auto& calculator = calculators[(size_t) k];
        calculator.order = plan.order;
        calculator.rowBegin = plan.rowBegin[(size_t) k];
        calculator.rowEnd = plan.rowEnd[(size_t) k];
        calculator.irLength = plan.reflectionsLength;
        calculator.resetProgress();
    }
    directCalculator.order = 1;
    directCalculator.rowBegin = 0;
    directCalculator.rowEnd = 1;
    directCalculator.irLength = plan.directLength;
    directCalculator.resetProgress();

    ++startedCalculations;

    // Every calculation draws the same arrival offsets: the same settings always
    // give the same room, so a session renders alike after a reload and a bounce
    // can be repeated.
    for (size_t k = 0; k < calculators.size(); ++k)
        calculators[k].setRandomSeed (randomSeed + (juce::int64) k);
    directCalculator.setRandomSeed (randomSeed + (juce::int64) calculators.size());

    // Raised here rather than by the calculators themselves, so no transfer
    // worker can look before a calculator has started and think it finished.
    for (int k = 0; k < threadsNum; ++k)
        calculating[(size_t) k].store (true);
    directCalculating.store (true);

    for (int k = 0; k < threadsNum; ++k)
    {
        printLine ("Start box thread no ", k);
        if (! calculators[(size_t) k].startThread (juce::Thread::Priority::low))
            calculating[(size_t) k].store (false);
    }
    printLine ("Start direct path thread");
    if (! directCalculator.startThread (juce::Thread::Priority::low))
        directCalculating.store (false);
    boxTransfer.startThread (juce::Thread::Priority::low);
    directTransfer.startThread (juce::Thread::Priority::low);
}

bool BoxRoomIR::isIdle() const
{
    for (const auto& calculator : calculators)
        if (calculator.isThreadRunning())
            return false;
    return ! (directCalculator.isThreadRunning() || boxTransfer.isThreadRunning() || directTransfer.isThreadRunning());
}

bool BoxRoomIR::makeCurrent (const IrBoxCalculatorParams& request, int timeoutMs)
{
    if (! prepared)
        return false;

    // A calculation already running finishes first; then this request's runs.
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMs);
    for (;;)
    {
        if (isIdle())
        {
            if (request == currentParams)
                break;
            calculate (request);
            continue;
        }
        if (juce::Time::getMillisecondCounter() >= deadline)
            return false;
        juce::Thread::sleep (1);
    }

    // In use at once; a real-time swap would cross-fade from the old response instead.
    if (calculationInUse != startedCalculations)
    {
        boxIr.installPendingWithoutFade();
        directIr.installPendingWithoutFade();
        calculationInUse = startedCalculations;
    }
    return true;
}

float BoxRoomIR::getProgress() const
{
    if (! getCalculatingState() && boxTransfer.getBufferTransferState())
        return 1.0f;
    if (threadsNum <= 0)
        return 0.0f;

    float sum = 0.0f;
    for (int k = 0; k < threadsNum; ++k)
        sum += calculators[(size_t) k].getProgress();
    return sum / (float) threadsNum;
}

bool BoxRoomIR::getCalculatingState() const
{
    for (int k = 0; k < threadsNum; ++k)
        if (calculating[(size_t) k].load (std::memory_order_relaxed))
            return true;
    return false;
}

void BoxRoomIR::setRandomSeed (juce::int64 seed)
{
    randomSeed = seed;
}

void BoxRoomIR::process (juce::AudioBuffer<float>& block)
{
    if (! prepared)
        return;

    // A host may hand over more than it announced: take it in prepared-size pieces.
    const int maxBlock = dryBuffer.getNumSamples();
    for (int start = 0; start < block.getNumSamples(); start += maxBlock)
        processChunk (block, start, juce::jmin (maxBlock, block.getNumSamples() - start));
}

void BoxRoomIR::processChunk (juce::AudioBuffer<float>& block, int start, int numSamples)
{
    const int channels = juce::jmin (2, block.getNumChannels());
    if (channels == 0 || numSamples <= 0)
        return;

    // The input is mono: channel 0 holds it (the processor copies it to both).
    float* left = block.getWritePointer (0, start);
    float* right = channels > 1 ? block.getWritePointer (1, start) : spareBuffer.getWritePointer (0);
    float* dryLeft = dryBuffer.getWritePointer (0);
    float* dryRight = dryBuffer.getWritePointer (1);
    juce::FloatVectorOperations::copy (dryLeft, left, numSamples);

    boxIr.process (left, left, right, numSamples);

    if (nearlyEqual (reflectionsGain, 0.0f))
    {
        juce::FloatVectorOperations::clear (left, numSamples);
        juce::FloatVectorOperations::clear (right, numSamples);
    }
    else if (! nearlyEqual (reflectionsGain, 1.0f))
    {
        juce::FloatVectorOperations::multiply (left, reflectionsGain, numSamples);
        juce::FloatVectorOperations::multiply (right, reflectionsGain, numSamples);
    }

    directIr.process (dryLeft, dryLeft, dryRight, numSamples);

    if (! nearlyEqual (directGain, 0.0f))
    {
        const float gain = nearlyEqual (directGain, 1.0f) ? 1.0f : directGain;
        juce::FloatVectorOperations::addWithMultiply (left, dryLeft, gain, numSamples);
        juce::FloatVectorOperations::addWithMultiply (right, dryRight, gain, numSamples);
    }

    highPassFilters[0].process (left, numSamples);
    highPassFilters[1].process (right, numSamples);
    safetyCeiling.process (left, right, numSamples);
}

//==============================================================================
void HighPass::prepare (double sampleRate, double frequency)
{
    // JUCE's second-order Butterworth design, normalised by a0.
    const auto c = juce::dsp::IIR::ArrayCoefficients<double>::makeHighPass (sampleRate, frequency);
    b0 = c[0] / c[3];
    b1 = c[1] / c[3];
    b2 = c[2] / c[3];
    a1 = c[4] / c[3];
    a2 = c[5] / c[3];
}

void HighPass::process (float* samples, int numSamples) noexcept
{
    double z1 = s1, z2 = s2;
    for (int i = 0; i < numSamples; ++i)
    {
        const double x = samples[i];
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        samples[i] = (float) y;
    }
    // Denormal-sized state would only cost time.
    s1 = std::abs (z1) < 1e-30 ? 0.0 : z1;
    s2 = std::abs (z2) < 1e-30 ? 0.0 : z2;
}

//==============================================================================
void SafetyCeiling::prepare (double sampleRate) noexcept
{
    ceiling = std::pow (10.0f, ceilingDecibels / 20.0f);
    // The envelope falls by 60 dB in 100 ms once the peak has passed.
    release = (float) std::pow (0.001, 1.0 / (0.1 * juce::jmax (1.0, sampleRate)));
    envelope = 0.0f;
}

void SafetyCeiling::process (float* left, float* right, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        const float peak = std::max (std::abs (left[i]), std::abs (right[i]));
        envelope = std::max (peak, envelope * release);
        if (envelope > ceiling)
        {
            const float gain = ceiling / envelope;
            left[i] *= gain;
            right[i] *= gain;
        }
    }
}
