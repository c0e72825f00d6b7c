/*
 * Derives, per band, how alike the two channels of a diffuse field are for each receiver. For the
 * microphone pairs this is a closed form in the width. For the binaural receiver, HeadBands
 * transforms each direction's left and right responses and keeps per-slot band energies. It also
 * sums cross and auto spectra, each direction weighted by its share of the sphere, and normalises
 * them into a coherence per band.
 */
#include "DiffuseField.h"
#include "OctaveBands.h"
#include "hrtf/HrtfTables.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <complex>

namespace diffuse
{
namespace
{
constexpr int bands = materials::bands;
constexpr double pi = 3.14159265358979323846;
using octave::edge;
} // namespace

Bands microphoneCoherence (Receiver receiver, double width)
{
    // The binaural receiver keeps 1.0 here; its coherence comes from HeadBands instead.
    double rho = 1.0;
    switch (receiver)
    {
        case Receiver::xy:
            // Width 1 gives cos(pi/2) = 0, so rho = 0.75; width 0 gives 1.0.
            rho = 0.75 * (1.0 + std::cos (width * pi / 2.0) / 3.0);
            break;
        case Receiver::msCardioid:
            // Width 0 gives 1 and width 1 gives 0.
            rho = (1.0 - width * width) / (1.0 + width * width);
            break;
        case Receiver::msOmni:
            rho = (1.0 - width * width / 3.0) / (1.0 + width * width / 3.0);
            break;
        case Receiver::binaural:
            break;
    }
    Bands b;
    b.fill (rho);
    return b;
}

HeadBands::HeadBands (const HrtfRing& ring, int taps, double rate)
{
    int order = 1;
    // Smallest power of two at least twice the taps: 200 taps need 400, so order 9 and n = 512;
    // the zero padding keeps the transform from wrapping.
    while ((1 << order) < 2 * std::max (1, taps))
        ++order;
    const int n = 1 << order;
    juce::dsp::FFT fft (order);
    // The full sphere is used only if both sides are present; otherwise only the horizontal ring
    // is used.
    const bool sphere = ring.sphereLeft != nullptr && ring.sphereRight != nullptr;
    const int slots = sphere ? hrtf::numSlots : hrtf::slotsPerRing;
    const float* left = sphere ? ring.sphereLeft : ring.left;
    const float* right = sphere ? ring.sphereRight : ring.right;
    // Sized before the early return, so energy has one entry per slot even when there are no taps
    // or responses.
    energy.resize ((size_t) slots);
    if (taps <= 0 || left == nullptr || right == nullptr)
        return;
    Bands cross {}, powerL {}, powerR {};
    // 2n floats, because JUCE's real-only transform writes interleaved real and imaginary pairs.
    std::vector<float> l ((size_t) (2 * n)), r ((size_t) (2 * n));
    for (int slot = 0; slot < slots; ++slot)
    {
        // A ring of c directions at elevation e stands for cos e / c of the sphere.
        const int ringIndex = sphere ? slot / hrtf::slotsPerRing : hrtf::horizontalRing;
        const float* around = azimuths + ringIndex * hrtf::slotsPerRing;
        const int position = slot % hrtf::slotsPerRing;
        // Entries not below 1e8, NaN included, mark absent directions; the same test counts the
        // present ones.
        if (! (around[position] < 1.0e8f))
            continue;
        int directions = 0;
        for (int k = 0; k < hrtf::slotsPerRing; ++k)
            directions += around[k] < 1.0e8f ? 1 : 0;
        // Ring 0 lies at -40 degrees and ring 4 at 0 degrees.
        const double elevation = (-40.0 + 10.0 * ringIndex) * pi / 180.0;
        // The 0.02 floor keeps rings near the poles from dropping out entirely.
        const double share = std::max (0.02, std::cos (elevation)) / directions;
        std::fill (l.begin(), l.end(), 0.0f);
        std::fill (r.begin(), r.end(), 0.0f);
        for (int i = 0; i < taps; ++i)
        {
            l[(size_t) i] = left[(size_t) slot * (size_t) ring.taps + (size_t) i];
            r[(size_t) i] = right[(size_t) slot * (size_t) ring.taps + (size_t) i];
        }
        fft.performRealOnlyForwardTransform (l.data(), true);
        fft.performRealOnlyForwardTransform (r.data(), true);
        auto& e = energy[(size_t) slot];
        e[0].fill (0.0);
        e[1].fill (0.0);
        for (int k = 0; k <= n / 2; ++k)
        {
            const double f = k * rate / n;
            int b = 0;
            while (b < bands - 1 && f >= edge (b + 1))
                ++b;
            const std::complex<double> hl (l[(size_t) (2 * k)], l[(size_t) (2 * k + 1)]), hr (r[(size_t) (2 * k)], r[(size_t) (2 * k + 1)]);
            // DC and Nyquist count once; the other bins are doubled for their negative-frequency
            // mirrors.
            const double weight = (k == 0 || k == n / 2 ? 1.0 : 2.0) / n; // Parseval, one-sided
            e[0][(size_t) b] += weight * std::norm (hl);
            e[1][(size_t) b] += weight * std::norm (hr);
            cross[(size_t) b] += share * weight * (hl * std::conj (hr)).real();
            powerL[(size_t) b] += share * weight * std::norm (hl);
            powerR[(size_t) b] += share * weight * std::norm (hr);
        }
    }
    for (int b = 0; b < bands; ++b)
    {
        const double p = std::sqrt (powerL[(size_t) b] * powerR[(size_t) b]);
        // Zero power counts as fully coherent; the clamp holds rounding within [-1, 1].
        coherence[(size_t) b] = p > 0.0 ? std::clamp (cross[(size_t) b] / p, -1.0, 1.0) : 1.0;
    }
}
} // namespace diffuse
