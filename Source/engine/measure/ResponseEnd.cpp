#include "ResponseEnd.h"
#include "engine/room/ImageGeometry.h"
#include "convolution/CpuDispatch.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
VELMORA_CLONES
double sumOfSquares (const float* s, int count) noexcept
{
    // Eight independent sums: the additions do not wait on each other, and
    // the compiler makes vectors of them.
    double part[8] = {};
    int i = 0;
    for (; i + 8 <= count; i += 8)
        for (int k = 0; k < 8; ++k)
            part[k] += (double) s[i + k] * (double) s[i + k];
    for (; i < count; ++i)
        part[0] += (double) s[i] * (double) s[i];
    return ((part[0] + part[1]) + (part[2] + part[3])) + ((part[4] + part[5]) + (part[6] + part[7]));
}

// One row of images (one x offset): each one's energy and its latest arrival
// in frames. `reflections` starts at the row's own order.
VELMORA_CLONES
void rowOfImages (double dx, const double* dys, const double* reflections, int n, double rate, double* share,
                  double* arrival) noexcept
{
    for (int k = 0; k < 2 * n - 1; ++k)
    {
        const double dy = dys[k];
        const double distance = std::max ((double) floorPlanSmallestDistance, std::sqrt (dx * dx + dy * dy));
        share[k] = reflections[std::abs (k - (n - 1))] / (distance * distance);
        arrival[k] = ((double) floorPlanSecondsPerMetre * distance + 0.001) * rate;
    }
}
} // namespace

int energyEnd (const juce::AudioBuffer<float>& response, double share)
{
    const int length = response.getNumSamples();
    const int channels = response.getNumChannels();
    if (length == 0 || channels == 0)
        return 0;

    // Energy per block first: a 20 s response is millions of frames, and most
    // of the search walks whole blocks.
    constexpr int block = 1024;
    const int blocks = (length + block - 1) / block;
    std::vector<double> blockEnergy ((size_t) blocks, 0.0);
    for (int ch = 0; ch < channels; ++ch)
    {
        const float* s = response.getReadPointer (ch);
        for (int b = 0; b < blocks; ++b)
        {
            const int first = b * block, last = std::min (length, first + block);
            blockEnergy[(size_t) b] += sumOfSquares (s + first, last - first);
        }
    }
    double total = 0.0;
    for (const double e : blockEnergy)
        total += e;
    if (! (total > 0.0) || ! std::isfinite (total))
        return length;

    const double allowed = share * total;
    double rest = 0.0;
    int end = length;
    for (int b = blocks - 1; b > 0 && rest + blockEnergy[(size_t) b] < allowed; --b)
    {
        rest += blockEnergy[(size_t) b];
        end = b * block;
    }
    while (end > 1)
    {
        double sample = 0.0;
        for (int ch = 0; ch < channels; ++ch)
        {
            const double v = response.getSample (ch, end - 1);
            sample += v * v;
        }
        if (rest + sample >= allowed)
            break;
        rest += sample;
        --end;
    }
    return end;
}

int predictedFloorPlanEnd (const IrBoxCalculatorParams& request, int order, int taps)
{
    const double rate = request.sampleRate;
    const int n = std::max (0, order);
    if (! (rate > 0.0) || n == 0)
        return std::max (1, taps);

    // The one-pole low-pass of reflection k, as the calculator applies it to an
    // impulse: its energy over the kernel's length.
    const int kernelLength = std::max (1, taps);
    const int maxReflections = 2 * n;
    std::vector<double> reflectionEnergy ((size_t) maxReflections + 1);
    const double loss = std::max (0.0, 1.0 - (double) request.damping);
    for (int k = 0; k <= maxReflections; ++k)
    {
        const double w = std::exp (-(double) k * (double) request.hfDamping) * 125663.703125;
        const double d = std::exp (-w / rate);
        const double c = 1.0 - d;
        const double lowPass = d < 1.0 ? c * c * (1.0 - std::pow (d, 2.0 * kernelLength)) / (1.0 - d * d) : 0.0;
        reflectionEnergy[(size_t) k] = std::pow (loss, 2.0 * k) * (taps > 0 ? lowPass : 1.0);
    }

    // Energy by the latest moment each image can arrive, in bins of 1024 frames.
    // Millions of images in a large, little damped room: the y offsets are
    // worked out once, and each row's distances in a pass of their own that
    // the compiler makes vectors of, before they are sorted into bins.
    constexpr int bin = 1024;
    const int side = 2 * n - 1;
    std::vector<double> dys ((size_t) side), share ((size_t) side), arrival ((size_t) side);
    for (int j = 1 - n; j < n; ++j)
        dys[(size_t) (j + n - 1)] = (double) imageCoordinate (request.roomY, request.sourceY, j) - request.listenerY;
    std::vector<double> energy;
    double total = 0.0;
    for (int i = 1 - n; i < n; ++i)
    {
        const double dx = (double) imageCoordinate (request.roomX, request.sourceX, i) - request.listenerX;
        rowOfImages (dx, dys.data(), reflectionEnergy.data() + std::abs (i), n, rate, share.data(), arrival.data());
        for (int j = 1 - n; j < n; ++j)
        {
            if (i == 0 && j == 0)
                continue;
            const auto k = (size_t) (j + n - 1);
            const auto latest = (size_t) arrival[k] / bin;
            if (latest >= energy.size())
                energy.resize (latest + 1, 0.0);
            energy[latest] += share[k];
            total += share[k];
        }
    }
    if (! (total > 0.0))
        return std::max (1, taps);

    const double allowed = 0.1 * responseEndShare * total;
    double rest = 0.0;
    size_t lastBin = energy.size();
    while (lastBin > 1 && rest + energy[lastBin - 1] < allowed)
        rest += energy[--lastBin];
    return (int) (lastBin * bin) + taps + 1;
}
