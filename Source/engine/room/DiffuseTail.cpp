#include "DiffuseTail.h"
#include "OctaveBands.h"
#include "convolution/AlignedFloats.h"
#include "convolution/Fft.h"
#include "convolution/InParallel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr int bands = materials::bands;

// A band's value at frequency f: the band's own across most of it, so that an
// octave band measures the band's decay, and a blend over a third of an octave
// around each edge, so that no bin steps sharply from its neighbour.
double acrossBands (const std::array<double, bands>& v, double f)
{
    const double blend = std::pow (2.0, 1.0 / 6.0);
    for (int b = 1; b < bands; ++b)
    {
        const double edge = octave::edge (b);
        if (f < edge / blend)
            return v[(size_t) b - 1];
        if (f < edge * blend)
        {
            const double x = std::log (f * blend / edge) / std::log (blend * blend);
            return v[(size_t) b - 1] + x * (v[(size_t) b] - v[(size_t) b - 1]);
        }
    }
    return v.back();
}

double bandWidth (int b, double rate)
{
    const double top = b + 1 < bands ? octave::edge (b + 1) : 0.5 * rate;
    return std::max (1.0, std::min (top, 0.5 * rate) - octave::edge (b));
}
// About 20 ms hops: fine enough in frequency for the lowest band, short enough
// that a band's level moves little within one.
int frameLength (double rate)
{
    int n = 2;
    while (n < (int) (0.04 * rate) && n < (1 << 20))
        n *= 2;
    return n;
}
} // namespace

void DiffuseTail::prepare (double rate)
{
    if (rate > 0.0)
        (void) convolution::fftOfSize (frameLength (rate));
}

void DiffuseTail::addTo (juce::AudioBuffer<float>& out, double rate, int from, int to, int fadeInEnd, int unwrittenFrom,
                         const std::function<bool()>& shouldStop) const
{
    to = std::min (to, out.getNumSamples());
    const bool nothing = from >= to || out.getNumChannels() < 2 || ! (rate > 0.0);
    // What no frame reaches is left as it would have been: zero.
    unwrittenFrom = std::max (0, unwrittenFrom);
    const int reached = nothing ? to : std::max (0, from);
    for (int ch = 0; ch < out.getNumChannels(); ++ch)
        if (reached > unwrittenFrom)
            juce::FloatVectorOperations::clear (out.getWritePointer (ch, unwrittenFrom), reached - unwrittenFrom);
    if (nothing)
        return;
    unwrittenFrom = std::max (unwrittenFrom, from);

    const int n = frameLength (rate), hop = n / 2, bins = n / 2;
    // FFTW's aligned, vectorised plans: the frames' transforms are most of the work.
    const auto& fft = convolution::fftOfSize (n);
    const int stride = convolution::spectrumStride (hop);

    // Per bin: the energy density's logarithm at the start and its decay per
    // second, and the coherence. A bin's share of the per-frame energy in a band
    // of width W holding E is E / W per hertz; spread so, the bins of a frame of
    // unit-variance random spectra add up to it (2 / n^2 of each bin's power
    // reaches every sample, and the square-root Hann windows overlap to one).
    std::array<Bands, 2> logDensity {};
    for (int ch = 0; ch < 2; ++ch)
        for (int b = 0; b < bands; ++b)
            logDensity[(size_t) ch][(size_t) b] = std::log (std::max (1.0e-30, energyAtStart[(size_t) ch][(size_t) b] / bandWidth (b, rate)));
    std::vector<double> level0 ((size_t) bins), level1 ((size_t) bins), decay ((size_t) bins), rho ((size_t) bins), rest ((size_t) bins);
    for (int k = 1; k < bins; ++k)
    {
        const double f = k * rate / n;
        // Below the lowest band the density falls away, as the image sources' does through the output's high-pass.
        const double below = f < octave::edge (0) ? 2.0 * std::log (f / octave::edge (0)) : 0.0;
        const double binPower = std::log (0.5 * n * rate);
        level0[(size_t) k] = acrossBands (logDensity[0], f) + below + binPower;
        level1[(size_t) k] = acrossBands (logDensity[1], f) + below + binPower;
        decay[(size_t) k] = acrossBands (decayPerSecond, f);
        rho[(size_t) k] = std::clamp (acrossBands (coherence, f), -1.0, 1.0);
        rest[(size_t) k] = std::sqrt (std::max (0.0, 1.0 - rho[(size_t) k] * rho[(size_t) k]));
    }

    // FFTW's inverse is unscaled: a spectrum of DC 1 comes back as n everywhere.
    const float scale = 1.0f / (float) n;
    std::vector<float> window ((size_t) n);
    for (int i = 0; i < n; ++i)
        window[(size_t) i] = scale * (float) std::sin (pi * (i + 0.5) / n);

    // Each bin's gains at the first frame, then one step of their decay per hop.
    const int first = from - hop;
    const auto gainsAt = [&] (int frame, std::vector<float>& gain0, std::vector<float>& gain1)
    {
        gain0.assign ((size_t) bins, 0.0f);
        gain1.assign ((size_t) bins, 0.0f);
        for (int k = 1; k < bins; ++k)
        {
            const double fall = decay[(size_t) k] * ((first + (double) frame * hop + 0.5 * n) / rate - startSeconds);
            gain0[(size_t) k] = (float) std::exp (0.5 * (level0[(size_t) k] - fall));
            gain1[(size_t) k] = (float) std::exp (0.5 * (level1[(size_t) k] - fall));
        }
    };
    // Each bin's start against the room's level, as a log of energy.
    std::vector<float> settle0 ((size_t) bins, 0.0f), settle1 ((size_t) bins, 0.0f);
    float largestSettle = 0.0f;
    for (int k = 1; k < bins && settleSeconds > 0.0; ++k)
    {
        const double f = k * rate / n;
        settle0[(size_t) k] = (float) acrossBands (startLogRatio[0], f);
        settle1[(size_t) k] = (float) acrossBands (startLogRatio[1], f);
        largestSettle = std::max ({ largestSettle, std::abs (settle0[(size_t) k]), std::abs (settle1[(size_t) k]) });
    }
    // Each bin's build-up rate, if the field builds up.
    const bool building = *std::max_element (buildUpPerSecond.begin(), buildUpPerSecond.end()) > 0.0;
    std::vector<double> buildUp (building ? (size_t) bins : 0);
    for (int k = 1; k < bins && building; ++k)
        buildUp[(size_t) k] = std::max (0.0, acrossBands (buildUpPerSecond, k * rate / n));
    std::vector<float> step ((size_t) bins);
    for (int k = 1; k < bins; ++k)
        step[(size_t) k] = (float) std::exp (-0.5 * decay[(size_t) k] * hop / rate);

    // A bin 120 dB below the loudest at the start adds nothing that can be
    // heard or measured: its numbers are not drawn.
    float inaudible = 0.0f;
    {
        std::vector<float> gain0, gain1;
        gainsAt (0, gain0, gain1);
        for (int k = 1; k < bins; ++k)
            inaudible = std::max ({ inaudible, gain0[(size_t) k], gain1[(size_t) k] });
        inaudible *= 1.0e-6f;
    }

    // A frame's samples [i0, i1) into dst (two channels), at start + i - offset;
    // from `fresh` on written rather than added.
    const auto emit = [&] (const float* const* time, int start, int i0, int i1, float* const* dst, int offset, int fresh)
    {
        // The fade-in's samples one by one; the rest of the frame in one go.
        const int plain = std::clamp (fadeInEnd - start, i0, i1);
        for (int i = i0; i < plain; ++i)
        {
            const int t = start + i;
            const float w = window[(size_t) i] * (float) std::sin (0.5 * pi * (t - from + 0.5) / std::max (1, fadeInEnd - from));
            dst[0][t - offset] += w * time[0][i];
            dst[1][t - offset] += w * time[1][i];
        }
        const int added = std::clamp (fresh, plain, i1);
        for (int ch = 0; ch < 2; ++ch)
        {
            juce::FloatVectorOperations::addWithMultiply (dst[ch] + start + plain - offset, window.data() + plain,
                                                          time[ch] + plain, added - plain);
            juce::FloatVectorOperations::multiply (dst[ch] + start + added - offset, window.data() + added,
                                                   time[ch] + added, i1 - added);
        }
    };

    // Frames [begin, end) with their own random streams. Samples from `shared`
    // on (where the next run of frames starts) go to `overflow` instead.
    float* const out2[2] = { out.getWritePointer (0), out.getWritePointer (1) };
    const auto frames = [&] (int begin, int end, std::uint64_t streamSeed, int shared, float* const* overflow)
    {
        // Small generators of their own: four numbers per bin and frame are most
        // of the work, and the seed alone decides them. Two streams, each step
        // giving two numbers, so that neither waits long on its own last step.
        struct Stream
        {
            std::uint64_t state;
            // Two numbers of variance 1/2 from one step: 24 bits of the product each.
            std::pair<float, float> next()
            {
                state ^= state >> 12, state ^= state << 25, state ^= state >> 27;
                const auto product = state * 0x2545F4914F6CDD1Dull;
                constexpr float toUnit = 2.0f / 16777216.0f, toHalf = 1.2247449f;
                return { ((float) (std::uint32_t) (product >> 40) * toUnit - 1.0f) * toHalf,
                         ((float) (std::uint32_t) ((product >> 16) & 0xffffffu) * toUnit - 1.0f) * toHalf };
            }
        };
        Stream streams[2] = { { streamSeed * 0x9E3779B97F4A7C15ull + 1 }, { streamSeed * 0xD1B54A32D192ED03ull + 7 } };

        std::vector<float> gain0, gain1;
        gainsAt (begin, gain0, gain1);
        convolution::AlignedFloats spectrum[2], time[2];
        for (int ch = 0; ch < 2; ++ch)
        {
            spectrum[ch].allocate ((size_t) (2 * stride));
            time[ch].allocate ((size_t) n);
        }
        float* re[2] = { spectrum[0].data, spectrum[1].data };
        float* im[2] = { spectrum[0].data + stride, spectrum[1].data + stride };
        const float* samples[2] = { time[0].data, time[1].data };

        for (int j = begin; j < end; ++j)
        {
            const int start = first + j * hop;
            // The inverse overwrites its input: every frame starts from silence.
            spectrum[0].clear();
            spectrum[1].clear();
            const double since = (start + 0.5 * n) / rate - startSeconds;
            const auto left = (float) (largestSettle > 0.0f ? std::exp (-std::max (0.0, since) / settleSeconds) : 0.0);
            const bool settling = left * largestSettle > 1.0e-4f;
            for (int k = 1; k < bins; ++k)
            {
                float g0 = gain0[(size_t) k], g1 = gain1[(size_t) k];
                if (g0 < inaudible && g1 < inaudible)
                    continue;
                gain0[(size_t) k] *= step[(size_t) k];
                gain1[(size_t) k] *= step[(size_t) k];
                if (settling)
                {
                    g0 *= std::exp (0.5f * left * settle0[(size_t) k]);
                    g1 *= std::exp (0.5f * left * settle1[(size_t) k]);
                }
                if (building)
                {
                    const double built = (start + 0.5 * n) / rate - buildUpFrom;
                    const auto share = (float) (built > 0.0 ? std::sqrt (1.0 - std::exp (-buildUp[(size_t) k] * built)) : 0.0);
                    g0 *= share;
                    g1 *= share;
                }
                const auto [xr, xi] = streams[0].next();
                const auto [yr, yi] = streams[1].next();
                const auto a = (float) rho[(size_t) k], c = (float) rest[(size_t) k];
                re[0][k] = g0 * xr;
                im[0][k] = g0 * xi;
                re[1][k] = g1 * (a * xr + c * yr);
                im[1][k] = g1 * (a * xi + c * yi);
            }
            for (int ch = 0; ch < 2; ++ch)
                fft.toTime (re[ch], im[ch], time[ch].data);
            const int i0 = std::max (0, from - start), i1 = std::min (n, to - start);
            const int split = overflow != nullptr ? std::clamp (shared - start, i0, i1) : i1;
            // Past unwrittenFrom and the previous frame, nothing has written
            // here yet: a write, not an add. (A fresh page that is read first
            // maps the kernel's zero page, and the write that follows replaces
            // it with a flush of every core's TLB.)
            const int fresh = std::max (unwrittenFrom, start + (j > begin ? hop : 0)) - start;
            emit (samples, start, i0, split, out2, 0, fresh);
            if (split < i1)
                emit (samples, start, split, i1, overflow, shared, n);
            if (shouldStop())
                return;
        }
    };

    // A long tail is made in two runs of frames on two threads, each with
    // streams of its own; where they meet is fixed by the request alone, so
    // the same request still gives the same tail.
    const int count = (to - first + hop - 1) / hop;
    const auto seedOf = [this] (int run) { return (std::uint64_t) seed + (std::uint64_t) 0x632BE59BD9B4E019ull * (std::uint64_t) run; };
    if (count < 2 * minFramesPerThread)
    {
        frames (0, count, seedOf (0), to, nullptr);
        return;
    }
    const int middle = count / 2, shared = first + middle * hop;
    std::vector<float> overflowLeft ((size_t) hop, 0.0f), overflowRight ((size_t) hop, 0.0f);
    float* const overflow[2] = { overflowLeft.data(), overflowRight.data() };
    convolution::inParallel ([&] { frames (0, middle, seedOf (0), shared, overflow); },
                             [&] { frames (middle, count, seedOf (1), to, nullptr); });
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::add (out2[ch] + shared, overflow[ch], std::min (hop, to - shared));
}
